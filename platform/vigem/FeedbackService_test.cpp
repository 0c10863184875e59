/*
 * Tests FeedbackService through a non-blocking pipe that stands in for the device descriptor, with
 * FakeRequests playing the kernel's side of uploads and erases. Each fixture starts run() on its
 * own thread. Tests write input_event records into the pipe and then wait on Inboxes that the
 * service thread fills with sink calls and request answers, each wait bounded to five seconds.
 * Motor strengths come out as 8-bit values: rumble magnitudes of 0xffff, 0x8000 and 0x4000 give
 * 255, 128 and 64.
 */
#include "platform/vigem/FeedbackService.hpp"

#include "platform/vigem/TestEffects.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::platform::vigem {
namespace {

using namespace std::chrono_literals;

/// Values handed over by the service thread, with a bounded wait for them.
template <typename T>
class Inbox {
public:
    void push(T value) {
        {
            std::lock_guard lock{mutex_};
            values_.push_back(value);
        }
        // Notifies after the lock is released, so a woken waiter does not block on the mutex at
        // once.
        changed_.notify_all();
    }

    /// The first `count` values, once that many arrived (fails after five seconds).
    std::vector<T> await(std::size_t count) {
        std::unique_lock lock{mutex_};
        // The predicate form handles spurious wake-ups and values pushed before the wait began.
        const bool arrived = changed_.wait_for(lock, 5s, [&] { return values_.size() >= count; });
        EXPECT_TRUE(arrived) << "only " << values_.size() << " of " << count << " values arrived";
        // On timeout this returns only what arrived, so the test's comparison fails with a
        // readable difference.
        return {values_.begin(), values_.begin() + static_cast<std::ptrdiff_t>(std::min(count, values_.size()))};
    }

    // A copy taken under the lock; only meaningful once the service thread has stopped pushing.
    std::vector<T> all() {
        std::lock_guard lock{mutex_};
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> values_;
};

struct Answer {
    std::uint32_t requestId;
    std::int32_t retval;
    bool operator==(const Answer&) const = default;
};

/// Stands in for the kernel: hands out the effect of each upload request and records our answers.
class FakeRequests final : public FfRequests {
public:
    void offer(std::uint32_t requestId, ff_effect effect) {
        std::lock_guard lock{mutex_};
        uploads_[requestId] = effect;
    }
    void offerErase(std::uint32_t requestId, std::uint32_t effectId) {
        std::lock_guard lock{mutex_};
        erases_[requestId] = effectId;
    }

    // An id with no offer gets EINVAL, like a request the kernel no longer holds, so the service
    // answers nothing for it.
    int beginUpload(int, uinput_ff_upload& upload) override {
        std::lock_guard lock{mutex_};
        const auto found = uploads_.find(upload.request_id);
        if (found == uploads_.end()) return EINVAL;
        upload.effect = found->second;
        return 0;
    }
    // Needs no mutex_: the Inbox has its own lock.
    int endUpload(int, const uinput_ff_upload& upload) override {
        uploadAnswers.push({upload.request_id, upload.retval});
        return 0;
    }
    int beginErase(int, uinput_ff_erase& erase) override {
        std::lock_guard lock{mutex_};
        const auto found = erases_.find(erase.request_id);
        if (found == erases_.end()) return EINVAL;
        erase.effect_id = found->second;
        return 0;
    }
    int endErase(int, const uinput_ff_erase& erase) override {
        eraseAnswers.push({erase.request_id, erase.retval});
        return 0;
    }

    Inbox<Answer> uploadAnswers;
    Inbox<Answer> eraseAnswers;

private:
    std::mutex mutex_;
    std::map<std::uint32_t, ff_effect> uploads_;
    std::map<std::uint32_t, std::uint32_t> erases_;
};

using test_effects::rumble;

/// The service on the read end of a pipe, running on a thread of its own; the
/// test writes what the kernel would queue into the other end.
class FeedbackServiceTest : public testing::Test {
protected:
    FeedbackServiceTest() {
        int ends[2];
        // The read end must be non-blocking so drainDevice stops at EAGAIN instead of hanging.
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        device_ = UniqueFd{ends[0]};
        kernel_ = UniqueFd{ends[1]};
        // Built after the pipe exists, hence the optional. The sink runs on the service thread and
        // only pushes into an Inbox.
        service_.emplace(device_.get(), requests, [this](Motors motors) { motors_.push(motors); });
        thread_ = std::thread([this] { service_->run(); });
    }

    // Stopping and joining here, before any member is destroyed, keeps the service thread from
    // using the fake requests, Inboxes or descriptors after they are gone.
    ~FeedbackServiceTest() override {
        service_->stop();
        thread_.join();
    }

    void queue(std::uint16_t type, std::uint16_t code, std::int32_t value) {
        input_event event{};
        event.type = type;
        event.code = code;
        event.value = value;
        // One event is far below the pipe's atomic write size, so each event arrives whole.
        ASSERT_EQ(::write(kernel_.get(), &event, sizeof event), static_cast<ssize_t>(sizeof event));
    }

    void upload(std::uint32_t requestId, const ff_effect& effect) {
        // The offer is made before the request is queued, so beginUpload finds it whenever the
        // service reads the event.
        requests.offer(requestId, effect);
        queue(EV_UINPUT, UI_FF_UPLOAD, static_cast<std::int32_t>(requestId));
    }

    /// Stops the service and waits for its thread.
    void finish() {
        service_->stop();
        thread_.join();
        // A finished trivial thread stands in, so the destructor's join still succeeds; the second
        // stop only sets a flag and writes to the eventfd.
        thread_ = std::thread([] {});
    }

    FakeRequests requests;
    Inbox<Motors> motors_;
    UniqueFd device_;
    UniqueFd kernel_;
    std::optional<FeedbackService> service_;
    std::thread thread_;
};

TEST_F(FeedbackServiceTest, UploadIsAnsweredWithItsRequestId) {
    upload(41, rumble(0, 1, 1));
    upload(42, test_effects::spring(1));
    // The spring effect is rejected by the model, and its answer still carries request id 42.
    EXPECT_EQ(requests.uploadAnswers.await(2), (std::vector<Answer>{{41, 0}, {42, -EINVAL}}));
}

TEST_F(FeedbackServiceTest, PlayAndStopGiveTheMotorStrengths) {
    upload(1, rumble(0, 0xffff, 0x8000));
    // Play for an effect id that was never uploaded produces no sink call; the first value seen is
    // from effect 0.
    queue(EV_FF, 9, 1);  // never uploaded: ignored
    queue(EV_FF, 0, 1);
    EXPECT_EQ(motors_.await(1), (std::vector<Motors>{{255, 128}}));
    queue(EV_FF, 0, 0);
    EXPECT_EQ(motors_.await(2), (std::vector<Motors>{{255, 128}, {0, 0}}));
}

TEST_F(FeedbackServiceTest, EraseIsAnsweredAndEndsTheRumble) {
    upload(1, rumble(2, 0x4000, 0));
    queue(EV_FF, 2, 1);
    motors_.await(1);
    requests.offerErase(5, 2);
    queue(EV_UINPUT, UI_FF_ERASE, 5);
    EXPECT_EQ(requests.eraseAnswers.await(1), (std::vector<Answer>{{5, 0}}));
    // Erasing effect 2 while it plays stops it, so (64, 0) is followed by (0, 0).
    EXPECT_EQ(motors_.await(2), (std::vector<Motors>{{64, 0}, {0, 0}}));
}

TEST_F(FeedbackServiceTest, GainScalesWhatPlays) {
    // A gain of 0x8000 is about half, so a full 0xffff rumble comes out as 128 instead of 255.
    queue(EV_FF, FF_GAIN, 0x8000);
    upload(1, rumble(0, 0xffff, 0));
    queue(EV_FF, 0, 1);
    EXPECT_EQ(motors_.await(1), (std::vector<Motors>{{128, 0}}));
}

TEST_F(FeedbackServiceTest, AnnounceRepeatsTheCurrentStrengths) {
    // Even with nothing playing, announce sends the unchanged (0, 0) once.
    service_->announce();
    EXPECT_EQ(motors_.await(1), (std::vector<Motors>{{0, 0}}));
    upload(1, rumble(0, 0xffff, 0xffff));
    queue(EV_FF, 0, 1);
    motors_.await(2);
    service_->announce();
    EXPECT_EQ(motors_.await(3), (std::vector<Motors>{{0, 0}, {255, 255}, {255, 255}}));
}

TEST_F(FeedbackServiceTest, StoppingWhileRumblingSendsOneFinalZero) {
    upload(1, rumble(0, 0xffff, 0));
    queue(EV_FF, 0, 1);
    motors_.await(1);
    finish();
    // After finish() the thread has ended, so all() needs no wait.
    EXPECT_EQ(motors_.all(), (std::vector<Motors>{{255, 0}, {0, 0}}));
}

TEST_F(FeedbackServiceTest, StoppingWhenQuietSendsNothing) {
    finish();
    // The motors never ran, so stopping sends no final zero.
    EXPECT_TRUE(motors_.all().empty());
}

TEST_F(FeedbackServiceTest, EndsByItselfWhenTheDeviceGoesAway) {
    // Closing the write end makes poll report hang-up, so run() returns without stop() and the
    // join ends.
    kernel_.reset();
    thread_.join();
    thread_ = std::thread([] {});
}

}  // namespace
}  // namespace kestrova::platform::vigem
