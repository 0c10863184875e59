/*
 * Tests produce() on one io_context stepped by hand. A reader task in the same scope consumes the
 * stream while the producer writes, so a producer waiting for room in the pipe and a reader
 * waiting for data hand control back and forth within a single run(). The tests cover a normal
 * end, a failure, cancelling the job, and a scope cancelled before the launch.
 */
#include "runtime/Producer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include <boost/asio/io_context.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"

namespace runtime {
namespace {

// The producer and its reader run on a context that the test steps by hand.
class ProducerTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
    std::shared_ptr<TaskScope> scope = TaskScope::create(context.get_executor());
};

// Writes, then flushes, since only flushed bytes reach the reader.
Task<void> writeText(ByteWriteStream& output, std::string text) {
    output.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    co_await output.flush();
}

TEST_F(ProducerTest, TheReaderGetsEveryFlushedChunkThenTheEnd) {
    auto produced = produce(*scope, [](Producer& producer) -> Task<void> {
        std::string big(100'000, 'x');  // more than the pipe holds: the producer must wait for the reader
        co_await writeText(producer.output, "first\n");
        co_await writeText(producer.output, big);
    });
    std::string line;
    std::size_t rest = 0;
    scope->launch([&stream = produced.stream, &line, &rest]() -> Task<void> {
        auto first = co_await stream.readLine();
        line = *first;
        // Returns once the body has ended and the stream is closed; 100000 bytes need at least two
        // fills of the 64 KiB pipe.
        auto remaining = co_await stream.readRemaining();
        rest = remaining.remaining();
    });
    context.run();
    EXPECT_EQ(line, "first");
    EXPECT_EQ(rest, 100'000u);
    EXPECT_TRUE(produced.job.isCompleted());
}

TEST_F(ProducerTest, AFailureReachesTheReaderWithItsMessageAndCancelsTheChildren) {
    auto childCancelled = std::make_shared<std::atomic<bool>>(false);
    auto produced = produce(*scope, [childCancelled](Producer& producer) -> Task<void> {
        producer.children->launch([](auto childCancelled) -> Task<void> {
            try {
                co_await awaitCancellation();
            } catch (const CancellationException&) {
                *childCancelled = true;
                throw;
            }
        }(childCancelled));
        co_await writeText(producer.output, "partial\n");
        // Thrown after a child was launched and a line flushed: the reader gets that line first
        // and then the error, and the failure cancels the child.
        throw IllegalStateException("Error staring process: 0");
    });
    scope->launch([&stream = produced.stream]() -> Task<void> {
        EXPECT_EQ(co_await stream.readLine(), "partial");
        try {
            co_await stream.readByte();
            ADD_FAILURE() << "the read should fail";
        } catch (const IoException& e) {
            EXPECT_STREQ(e.what(), "Error staring process: 0");
            // The IoException keeps the thrown error as its cause, along with its message.
            EXPECT_THROW(std::rethrow_exception(e.cause()), IllegalStateException);
        }
    });
    context.run();
    EXPECT_TRUE(produced.job.isCompleted());
    EXPECT_TRUE(*childCancelled);
    // The error goes into the stream, not the scope, so the scope stays uncancelled.
    EXPECT_FALSE(scope->isCancelled());
}

TEST_F(ProducerTest, CancellingTheProducerEndsItsChildrenAndTheStream) {
    auto produced = produce(*scope, [](Producer& producer) -> Task<void> {
        producer.children->launch(awaitCancellation());  // a watchdog that only ends by cancellation
        co_await writeText(producer.output, "ready\n");
    });
    std::optional<std::string> line;
    scope->launch([&stream = produced.stream, &line]() -> Task<void> { line = co_await stream.readLine(); });
    // poll runs only the work that is ready: the body finishes, but the watchdog child stays
    // parked.
    context.poll();
    EXPECT_EQ(line, "ready");
    EXPECT_FALSE(produced.job.isCompleted());  // the child keeps the producer alive
    produced.job.cancel();
    // The body has already ended, so the stream is closed and this read gets no line.
    scope->launch([&stream = produced.stream, &line]() -> Task<void> { line = co_await stream.readLine(); });
    context.run();
    EXPECT_TRUE(produced.job.isCompleted());
    EXPECT_EQ(line, std::nullopt);
}

TEST_F(ProducerTest, AProducerInACancelledScopeEndsItsStream) {
    // Launching into a cancelled scope completes the job at once, so produce closes the stream
    // with a CancellationException as its cause, and the read fails with IoException.
    scope->cancel();
    auto produced = produce(*scope, [](Producer&) -> Task<void> { co_return; });
    // The reader needs a scope of its own, since the cancelled one runs nothing.
    auto reader = TaskScope::create(context.get_executor());
    bool failed = false;
    reader->launch([&stream = produced.stream, &failed]() -> Task<void> {
        try {
            co_await stream.readByte();
        } catch (const IoException&) {
            failed = true;
        }
    });
    context.run();
    EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace runtime
