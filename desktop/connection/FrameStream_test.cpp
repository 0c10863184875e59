/*
 * Tests of FrameStream over a real loopback TCP pair, where `peer` stands for the phone and
 * `socket` for the desktop end. Writes go to a HeldSink that blocks each write until its gate
 * opens, so a test can hold a frame mid-write. The tests check that a waiting frame is replaced by
 * a newer one, and that later frames wait for the first frame. They also check that a read loop
 * ends the stream by closing the socket and running onEnd, keeping only unexpected errors, and
 * that it does so even when its task was cancelled before it started.
 */
#include "desktop/connection/FrameStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/TaskOutcome.hpp"
#include "runtime/Errors.hpp"
#include "runtime/Gate.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/TaskScope.hpp"
#include "runtime/ThreadPool.hpp"

using com::kestrova::common::core::connection::ReceivedMessage;
using com::kestrova::common::core::connection::SequenceNumbers;
using Bytes = std::vector<std::uint8_t>;

namespace {

/// Stands in for a phone that does not read: every write waits until `release`.
class HeldSink final : public runtime::ByteSink {
public:
    // The start is counted before the wait, so a test can see that a write began while it is still
    // held; the bytes are recorded only after release.
    runtime::Task<void> writeAll(std::span<const std::uint8_t> bytes) override {
        ++started;
        co_await released.wait();
        std::lock_guard lock(mutex_);
        written_.emplace_back(bytes.begin(), bytes.end());
    }
    void close() override {}

    std::vector<Bytes> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

    std::atomic<int> started = 0;
    runtime::Gate released;

private:
    mutable std::mutex mutex_;
    std::vector<Bytes> written_;
};

/// A socket is not default-constructible, as the result of `runBlocking` must be.
runtime::Task<std::optional<runtime::TcpSocket>> optional(runtime::Task<runtime::TcpSocket> opening) {
    co_return co_await std::move(opening);
}

class FrameStreamTest : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port. The connect finishes before the accept, so
    // `socket` is the accepted end and `peer` the connecting one.
    FrameStreamTest() {
        auto listener = selector.listenTcp({boost::asio::ip::address_v4::loopback(), 0}, 1);
        peer = runtime::runBlocking(
            optional(selector.connectTcp({boost::asio::ip::address_v4::loopback(), listener.localPort()})));
        socket = runtime::runBlocking(optional(listener.accept()));
    }

    // The scope is cancelled and joined before any member is destroyed, so no task outlives the
    // stream or the sink.
    ~FrameStreamTest() override {
        scope->cancel();
        runtime::runBlocking(scope->join());
    }

    // Constructed in place because FrameStream can be neither copied nor moved; onEnd just counts
    // the ends.
    FrameStream& makeStream(std::shared_ptr<runtime::ByteSink> output, FrameStream::FirstFrame firstFrame) {
        stream.emplace(*socket, socket->openReadStream(), runtime::ByteWriteStream(std::move(output)), strand,
                       [this] { ++ends; }, firstFrame);
        return *stream;
    }

    // frame and bytesOf give the same bytes, so what the sink wrote can be compared with what was
    // sent; the last byte tells frames apart.
    static runtime::ByteBuffer frame(std::uint8_t marker) { return runtime::ByteBuffer({5, 0, 1, 3, 2, marker}); }
    static Bytes bytesOf(std::uint8_t marker) { return {5, 0, 1, 3, 2, marker}; }

    runtime::SocketSelector selector;
    runtime::ThreadPool io{"io", 2};
    runtime::Executor strand = boost::asio::make_strand(io.executor());
    std::shared_ptr<runtime::TaskScope> scope = runtime::TaskScope::create(strand);
    std::optional<runtime::TcpSocket> peer;
    std::optional<runtime::TcpSocket> socket;
    std::atomic<int> ends = 0;
    // Declared last, so it is destroyed first among the members, after the destructor has joined
    // the scope.
    std::optional<FrameStream> stream;
};

TEST_F(FrameStreamTest, APhoneThatDoesNotReadHoldsAtMostTwoFrames) {
    auto sink = std::make_shared<HeldSink>();
    auto& frames = makeStream(sink, FrameStream::FirstFrame::written);
    scope->launch(frames.send(frame(0)));
    // The first frame is now held inside the sink, with the writer busy.
    ASSERT_TRUE(eventually([&] { return sink->started == 1; }));

    // Each later frame replaces the one waiting; the sends do not wait for the phone.
    for (int i = 1; i <= 1000; ++i) runtime::runBlocking(frames.send(frame(static_cast<std::uint8_t>(i % 200))));
    // Each of the 1000 sends found a write in progress, stored its frame as the waiting one and
    // returned without writing.
    EXPECT_EQ(sink->started, 1);

    sink->released.open();
    ASSERT_TRUE(eventually([&] { return sink->written().size() == 2; }));
    // Only the last waiting frame survives: i = 1000 gives marker 1000 % 200 = 0.
    EXPECT_EQ(sink->written(), (std::vector<Bytes>{bytesOf(0), bytesOf(1000 % 200)}));
    runtime::runBlocking(scope->join());
    // Two writes in all: the held one and the single waiting one; the other 999 frames were
    // replaced.
    EXPECT_EQ(sink->started, 2);
}

TEST_F(FrameStreamTest, NoFrameStartsBeforeTheFirstFrameIsWrittenWhole) {
    auto sink = std::make_shared<HeldSink>();
    sink->released.open();
    auto& frames = makeStream(sink, FrameStream::FirstFrame::awaited);
    runtime::runBlocking(frames.send(frame(1)));
    runtime::runBlocking(frames.send(frame(2)));
    // With the first frame awaited, both sends only wait, and frame 2 replaces frame 1.
    EXPECT_EQ(sink->started, 0);

    runtime::runBlocking(frames.sendFirst(frame(0)));
    // sendFirst writes frame 0, then the waiting frame 2 in the same loop; frame 1 is never
    // written.
    EXPECT_EQ(sink->written(), (std::vector<Bytes>{bytesOf(0), bytesOf(2)}));
}

TEST_F(FrameStreamTest, AReadLoopEndsTheStreamThenKeepsOnlyUnexpectedErrors) {
    auto& frames = makeStream(std::make_shared<HeldSink>(), FrameStream::FirstFrame::written);
    auto peerOutput = peer->openWriteStream();
    peerOutput.write(Bytes{5, 0, 1, 3, 1, 7});  // one frame of type 1
    runtime::runBlocking(peerOutput.flush());

    std::vector<std::int32_t> types;
    TaskOutcome outcome;
    scope->launch(outcome.of(frames.readFrames(SequenceNumbers::without,
                                               [&](const ReceivedMessage& message, runtime::ByteBuffer&) {
                                                   types.push_back(message.type);
                                                   throw runtime::IllegalStateException("Check failed.");
                                               })));
    // Waits for the task to end and returns the exception it ended with.
    const auto error = outcome.get();
    // The handler's error is not an expected connection error, so it is passed on, but only after
    // the stream has ended.
    EXPECT_EQ(runtime::describe(error), "Check failed.");
    EXPECT_EQ(types, std::vector<std::int32_t>{1});
    EXPECT_EQ(ends, 1);
    // The socket is closed: the peer reads the end of the data.
    EXPECT_THROW(runtime::runBlocking(peer->openReadStream().readByte()), runtime::EndOfDataException);

    // A second loop on the closed stream meets an expected error: it ends quietly.
    TaskOutcome quiet;
    // This loop reads from the socket that is already closed, ends the stream again and runs onEnd
    // a second time.
    scope->launch(quiet.of(frames.readFrames(SequenceNumbers::without, [](const ReceivedMessage&, runtime::ByteBuffer&) {})));
    EXPECT_EQ(quiet.get(), nullptr);
    EXPECT_EQ(ends, 2);
}

TEST_F(FrameStreamTest, AReadLoopWhoseTaskWasCancelledBeforeItStartedStillEndsTheStream) {
    auto& frames = makeStream(std::make_shared<HeldSink>(), FrameStream::FirstFrame::written);
    TaskOutcome outcome;
    // The lambda cancels its own scope before readFrames is even created.
    scope->launch(outcome.of([](runtime::TaskScope& scope, FrameStream& frames) -> runtime::Task<void> {
        scope.cancel();
        auto executor = co_await boost::asio::this_coro::executor;
        co_await boost::asio::post(executor, boost::asio::use_awaitable);  // the cancel lands here
        auto reading = frames.readFrames(SequenceNumbers::without, [](const ReceivedMessage&, runtime::ByteBuffer&) {});
        co_await std::move(reading);
    }(*scope, frames)));
    // Cancellation is passed on, but the stream was still ended: onEnd ran once and the socket is
    // closed.
    EXPECT_TRUE(runtime::isCancellation(outcome.get()));
    EXPECT_EQ(ends, 1);
    EXPECT_THROW(runtime::runBlocking(peer->openReadStream().readByte()), runtime::EndOfDataException);
}

}  // namespace
