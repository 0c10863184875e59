#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the whole suite
# under ASan+UBSan and under TSan, the program and the benchmarks optimised
# with warnings as errors, then each fuzzer for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

jobs=$(nproc)
fuzz_seconds=${KESTROVA_FUZZ_SECONDS:-30}

# Sanitizer suites build without optimisation: it compiles more than twice as
# fast, and the suite has no timed tests.
suite() { # name, sanitizer
  local dir="$root/build/$1"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZER="$2" -DKESTROVA_WERROR=ON
  cmake --build "$dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/sanitizers/tsan.supp" \
    "$root/scripts/with-display.sh" ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

suite asan address
suite tsan thread

# The optimiser warns about code that the suites' builds never show it, and
# each level about code of its own: the kind that ships (Release) and the one
# with debug information. Only the program and the benchmarks are built, to
# keep this step short.
for kind in Release RelWithDebInfo; do
  optimised="$root/build/optimised-$kind"
  cmake -S "$root" -B "$optimised" -G Ninja -DCMAKE_BUILD_TYPE="$kind" -DKESTROVA_WERROR=ON
  cmake --build "$optimised" -j "$jobs" --target kestrova kestrova_program_benchmark kestrova_network_benchmark
done

fuzz_dir="$root/build/fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$fuzz_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_FUZZ=ON -DBUILD_TESTING=OFF
cmake --build "$fuzz_dir" -j "$jobs" --target fuzzers
for fuzzer in "$fuzz_dir"/fuzz/*_fuzzer; do
  echo "== $(basename "$fuzzer") for ${fuzz_seconds}s"
  corpus=$(mktemp -d)
  "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -malloc_limit_mb=256 -timeout=5 "$corpus"
  rm -rf "$corpus"
done
echo "fuzzers: all passed"
