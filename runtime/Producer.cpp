#include "runtime/Producer.hpp"

#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"
#include "runtime/MemoryPipe.hpp"

namespace runtime {

namespace {

// Waits for the children; a cancellation of the producer reaches them too.
Task<void> joinChildren(std::shared_ptr<TaskScope> children) {
    try {
        co_await children->join();
        co_return;
    } catch (const CancellationException&) {
    }
    children->cancel();
    co_await nonCancellable(children->join());
    throw CancellationException();
}

Task<void> runProducer(std::shared_ptr<MemoryPipe> pipe, std::function<Task<void>(Producer&)> body) {
    auto executor = co_await boost::asio::this_coro::executor;
    Producer producer{ByteWriteStream(pipe->sink()), TaskScope::create(executor)};
    std::exception_ptr failure;
    try {
        co_await body(producer);
        co_await producer.output.flush();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) producer.children->cancel();
    pipe->closeWriting(failure);
    co_await joinChildren(producer.children);
    // The error now lives in the stream; only a cancellation ends the task as such.
    if (isCancellation(failure)) std::rethrow_exception(failure);
}

}  // namespace

Produced produce(TaskScope& scope, std::function<Task<void>(Producer&)> body) {
    auto pipe = std::make_shared<MemoryPipe>();
    ByteReadStream stream(pipe->source());
    auto job = scope.launch(runProducer(pipe, std::move(body)));
    // A cancelled scope runs nothing: end the stream instead of leaving its reader waiting.
    if (job.isCompleted()) pipe->closeWriting(std::make_exception_ptr(CancellationException()));
    return Produced{std::move(stream), std::move(job)};
}

}  // namespace runtime
