/*
 * Measures what the process's existing threads cost between construction and stop. The constructor
 * snapshots each thread's CPU time and context switches from /proc and, when asked, opens perf
 * tracepoint counters on it. stop reads both again and sums the differences. The tracepoint ids
 * are looked up once, when the file's globals are initialized. A missing id or a refused counter
 * makes the call totals empty rather than partial.
 */
#include "desktop/network/benchmark/ThreadCounters.hpp"

#include <dirent.h>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

/// The id of a kernel tracepoint, or -1 when tracefs cannot be read.
long tracepointId(const char* event) {
    // Tracefs is tried at its own mount point first, then under debugfs; if neither id file can be
    // read, the result is -1.
    for (const char* root : {"/sys/kernel/tracing/events/", "/sys/kernel/debug/tracing/events/"}) {
        std::ifstream file(std::string(root) + event + "/id");
        long id = -1;
        if (file >> id) return id;
    }
    return -1;
}

const long systemCallId = tracepointId("raw_syscalls/sys_enter");
const long futexId = tracepointId("syscalls/sys_enter_futex");

// Counts one tracepoint for one thread on any CPU (cpu -1, no group leader) from the moment it
// opens. A failing perf_event_open, or an id below 0, gives -1.
int openCounter(int tid, long id) {
    if (id < 0) return -1;
    perf_event_attr attributes{};
    attributes.size = sizeof attributes;
    attributes.type = PERF_TYPE_TRACEPOINT;
    attributes.config = static_cast<unsigned long long>(id);
    return static_cast<int>(::syscall(SYS_perf_event_open, &attributes, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
}

std::optional<std::int64_t> readCounter(int counter) {
    std::uint64_t value = 0;
    // A counter yields one 8-byte count; a missing counter or a short read gives no value.
    if (counter < 0 || ::read(counter, &value, sizeof value) != sizeof value) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::string taskFile(int tid, const char* name) { return "/proc/self/task/" + std::to_string(tid) + "/" + name; }

/// CPU time and context switches of one thread so far.
ThreadCounters::Totals readTask(int tid) {
    ThreadCounters::Totals totals;
    std::ifstream schedstat(taskFile(tid, "schedstat"));
    std::int64_t nanoseconds = 0;
    // The first field of schedstat is the thread's time on a CPU in nanoseconds: 2,500,000,000
    // becomes 2.5 seconds.
    if (schedstat >> nanoseconds) totals.cpuSeconds = static_cast<double>(nanoseconds) / 1e9;
    std::ifstream status(taskFile(tid, "status"));
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        std::int64_t value = 0;
        fields >> key >> value;
        // The key is read with its trailing colon, so it is compared with the colon; the number
        // follows after whitespace.
        if (key == "voluntary_ctxt_switches:") totals.voluntarySwitches = value;
        if (key == "nonvoluntary_ctxt_switches:") totals.involuntarySwitches = value;
    }
    return totals;
}

std::vector<int> threadIds() {
    std::vector<int> tids;
    DIR* tasks = ::opendir("/proc/self/task");
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips the "." and ".." entries; every other name is a thread id.
        if (entry->d_name[0] != '.') tids.push_back(std::atoi(entry->d_name));
    }
    ::closedir(tasks);
    return tids;
}

}  // namespace

ThreadCounters::ThreadCounters(SystemCalls systemCalls) {
    const int caller = static_cast<int>(::gettid());
    const bool counted = systemCalls == SystemCalls::counted;
    for (int tid : threadIds()) {
        // The calling thread is left out, and the list is fixed here, so threads started later are
        // never counted.
        if (tid == caller) continue;
        threads_.push_back({tid, readTask(tid), counted ? openCounter(tid, systemCallId) : -1,
                            counted ? openCounter(tid, futexId) : -1});
    }
}

ThreadCounters::~ThreadCounters() {
    for (const auto& thread : threads_) {
        if (thread.systemCallCounter >= 0) ::close(thread.systemCallCounter);
        if (thread.futexCounter >= 0) ::close(thread.futexCounter);
    }
}

ThreadCounters::Totals ThreadCounters::stop() {
    Totals totals;
    // With no threads nothing was counted, so the call totals end up empty instead of 0.
    bool counted = !threads_.empty();
    totals.systemCalls = 0;
    totals.futexCalls = 0;
    for (const auto& thread : threads_) {
        // A thread that ended has no status file. It adds nothing, and its missing counters do not
        // empty the totals.
        if (!std::ifstream(taskFile(thread.tid, "status"))) continue;  // ended during the run
        const auto now = readTask(thread.tid);
        totals.cpuSeconds += now.cpuSeconds - thread.start.cpuSeconds;
        totals.voluntarySwitches += now.voluntarySwitches - thread.start.voluntarySwitches;
        totals.involuntarySwitches += now.involuntarySwitches - thread.start.involuntarySwitches;
        const auto calls = readCounter(thread.systemCallCounter);
        const auto futexes = readCounter(thread.futexCounter);
        // If any thread lacks either count, both totals are emptied, so a sum never covers only
        // some threads.
        counted = counted && calls && futexes;
        if (calls) *totals.systemCalls += *calls;
        if (futexes) *totals.futexCalls += *futexes;
    }
    if (!counted) totals.systemCalls = totals.futexCalls = std::nullopt;
    return totals;
}

const char* ThreadCounters::systemCallsUnavailableReason() {
    if (systemCallId < 0 || futexId < 0) return "tracefs is not mounted (mount it, or run `perf list` once as root)";
    // Probes by opening a counter on the caller itself and closing it at once; success here is
    // taken to mean the other threads can be counted too.
    const int probe = openCounter(static_cast<int>(::gettid()), systemCallId);
    if (probe < 0) return "perf_event_open refused (run as root or lower kernel.perf_event_paranoid)";
    ::close(probe);
    return nullptr;
}
