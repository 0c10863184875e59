#include "runtime/ErrorLine.hpp"

#include <cstdio>
#include <string>

namespace runtime {

void printErrorLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    // One call under the stream's lock: a line is never split between writes.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace runtime
