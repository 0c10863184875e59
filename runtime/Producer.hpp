#pragma once
/// A producer task that writes into an in-memory stream read by its caller.
///
///   auto produced = runtime::produce(*scope, [](runtime::Producer& producer) -> runtime::Task<void> {
///       producer.output.write(bytes);
///       co_await producer.output.flush();
///   });
///   auto line = co_await produced.stream.readLine();
///
/// Writes become visible to the reader at each flush. When the body ends the
/// stream ends; an error that leaves the body closes the stream with that
/// error as its cause (the reader's next read raises `IoException` with its
/// message), cancels the producer's children and does not fail the scope.
/// The producer task ends once its body and all its children have ended;
/// cancelling it cancels them. Thread-safety: the stream has one reader.

#include <functional>
#include <memory>

#include "runtime/ByteStreams.hpp"
#include "runtime/TaskScope.hpp"

namespace runtime {

/// What a producer's body works with.
struct Producer {
    ByteWriteStream output;
    /// Scope for the producer's child tasks, on the producer's executor.
    std::shared_ptr<TaskScope> children;
};

/// The reading side and the producer task, which the caller may cancel.
struct Produced {
    ByteReadStream stream;
    Job job;
};

Produced produce(TaskScope& scope, std::function<Task<void>(Producer&)> body);

}  // namespace runtime
