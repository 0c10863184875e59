#include "runtime/Producer.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

class ProducerTest : public ::testing::Test {
protected:
    ThreadPool pool{"io", 2};
    std::shared_ptr<TaskScope> scope = TaskScope::create(pool.executor());
};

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
    auto [line, rest] = runBlocking([](ByteReadStream& stream) -> Task<std::pair<std::string, std::size_t>> {
        auto line = co_await stream.readLine();
        auto rest = co_await stream.readRemaining();
        co_return std::pair{*line, rest.remaining()};
    }(produced.stream));
    EXPECT_EQ(line, "first");
    EXPECT_EQ(rest, 100'000u);
    runBlocking(produced.job.join());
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
        throw IllegalStateException("Error staring process: 0");
    });
    runBlocking([](ByteReadStream& stream) -> Task<void> {
        EXPECT_EQ(co_await stream.readLine(), "partial");
        try {
            co_await stream.readByte();
            ADD_FAILURE() << "the read should fail";
        } catch (const IoException& e) {
            EXPECT_STREQ(e.what(), "Error staring process: 0");
            EXPECT_THROW(std::rethrow_exception(e.cause()), IllegalStateException);
        }
    }(produced.stream));
    runBlocking(produced.job.join());
    EXPECT_TRUE(*childCancelled);
    EXPECT_FALSE(scope->isCancelled());
}

TEST_F(ProducerTest, CancellingTheProducerEndsItsChildrenAndTheStream) {
    auto produced = produce(*scope, [](Producer& producer) -> Task<void> {
        producer.children->launch(awaitCancellation());  // a watchdog that only ends by cancellation
        co_await writeText(producer.output, "ready\n");
    });
    runBlocking([](Produced& produced) -> Task<void> {
        EXPECT_EQ(co_await produced.stream.readLine(), "ready");
        co_await delay(10ms);
        EXPECT_FALSE(produced.job.isCompleted());  // the child keeps the producer alive
        produced.job.cancel();
        co_await produced.job.join();
        EXPECT_EQ(co_await produced.stream.readLine(), std::nullopt);
    }(produced));
}

TEST_F(ProducerTest, AProducerInACancelledScopeEndsItsStream) {
    scope->cancel();
    auto produced = produce(*scope, [](Producer&) -> Task<void> { co_return; });
    runBlocking([](ByteReadStream& stream) -> Task<void> {
        EXPECT_THROW(co_await stream.readByte(), IoException);
    }(produced.stream));
}

}  // namespace
}  // namespace runtime
