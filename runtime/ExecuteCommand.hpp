#pragma once
/// Runs a console program as a child process and hands its standard output
/// to the caller as a stream while the child runs.
///
///   auto command = runtime::executeCommand(*scope, selector, adbPath, {"track-devices"});
///   auto length = co_await command.stream.readExact(4);
///   command.job.cancel();  // kills the child
///
/// The child runs in a producer task of `scope`, launched at once; nothing is
/// waited for here. Its output arrives in chunks of at most 4096 bytes, each
/// flushed as soon as it is read; a read waits on the selector, holding no
/// thread. Arguments reach the child as they are, one each. Standard input and
/// standard error are /dev/null, and the child inherits no other descriptor.
///
/// How a run ends: when the child's output ends (normally at its exit) the
/// stream ends and the child is reaped; cancelling the job, or `scope`, kills
/// the child (SIGKILL), reaps it and ends the stream after the chunks already
/// flushed. When the pipe or the child cannot be made, the reader's first
/// read raises `IoException` "Error creating pipe: 0" or "Error staring
/// process: 0" (a missing program file, for one). No run leaves a zombie.
/// Thread-safety: safe from any thread; the stream has one reader.

#include <string>
#include <vector>

#include "runtime/Producer.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/TaskScope.hpp"

namespace runtime {

Produced executeCommand(TaskScope& scope, SocketSelector& selector, std::string command,
                        std::vector<std::string> arguments);

}  // namespace runtime
