// The bus on uinput: what can be checked without a device always runs; the
// rest needs a usable /dev/uinput and skips itself where there is none.

#include "platform/vigem/BusFailure.hpp"
#include "platform/vigem/PadDevice.hpp"
#include "platform/vigem/PlayerSlots.hpp"
#include "platform/vigem/Vigem.hpp"
#include "platform/vigem/X360Pad.hpp"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::platform::vigem {
namespace {

using namespace std::chrono_literals;

// Open errors the set-up steps can cure, a missing node or no permission, map to BUS_NOT_FOUND.
// Exhausted descriptors or memory map to OUT_OF_RESOURCES, and the rest to DEVICE_ERROR.
TEST(UinputBusTest, OpenErrorsThatTheSetUpStepCuresMeanBusNotFound) {
    const std::pair<int, VigemResult> cases[] = {
        {ENOENT, VIGEM_RESULT_BUS_NOT_FOUND},     {ENODEV, VIGEM_RESULT_BUS_NOT_FOUND},
        {ENXIO, VIGEM_RESULT_BUS_NOT_FOUND},      {EACCES, VIGEM_RESULT_BUS_NOT_FOUND},
        {EPERM, VIGEM_RESULT_BUS_NOT_FOUND},      {EMFILE, VIGEM_RESULT_OUT_OF_RESOURCES},
        {ENFILE, VIGEM_RESULT_OUT_OF_RESOURCES},  {ENOMEM, VIGEM_RESULT_OUT_OF_RESOURCES},
        {EISDIR, VIGEM_RESULT_DEVICE_ERROR},      {EIO, VIGEM_RESULT_DEVICE_ERROR},
    };
    for (auto [error, result] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(resultFromOpenErrno(error), result);
    }
    // resultFromErrno, used after the device is open, maps ENODEV to DEVICE_ERROR, unlike the open
    // mapping.
    EXPECT_EQ(resultFromErrno(ENODEV), VIGEM_RESULT_DEVICE_ERROR) << "a device that vanished later is no missing bus";
}

TEST(UinputBusTest, ProbeTellsAMissingNodeFromSomethingElse) {
    // Both paths give ENOENT, so the search ends with ENOENT and BUS_NOT_FOUND.
    const char* missing[] = {"/nonexistent/uinput", "/nonexistent/input/uinput"};
    EXPECT_EQ(probeUinput(missing), VIGEM_RESULT_BUS_NOT_FOUND);
    // The first path is missing, so the search moves on to /dev/null, which opens but fails
    // UI_GET_VERSION.
    const char* notUinput[] = {"/nonexistent/uinput", "/dev/null"};
    EXPECT_EQ(probeUinput(notUinput), VIGEM_RESULT_BUS_TOO_OLD);
    // Opening a directory for writing fails with EISDIR, which ends the search at once.
    const char* directory[] = {"/"};
    EXPECT_EQ(probeUinput(directory), VIGEM_RESULT_DEVICE_ERROR);
}

TEST(UinputBusTest, PlayerSlotsAreTheLowestFreeOnes) {
    // Slots are shared by the whole process, so these numbers hold only while no other slot is
    // alive. The optional lets the first slot be freed early.
    std::optional<PlayerSlot> first = PlayerSlot::take();
    PlayerSlot second = PlayerSlot::take();
    EXPECT_EQ(first->index(), 0);
    EXPECT_EQ(second.index(), 1);
    first.reset();
    // Slot 0 is free again while 1 is still held, so the lowest free one is 0.
    PlayerSlot third = PlayerSlot::take();
    EXPECT_EQ(third.index(), 0);

    std::vector<PlayerSlot> more;
    // With 0 and 1 held, the four new slots are 2, 3, 4 and 5, and 5 modulo 4 gives light 1.
    for (int i = 0; i < 4; ++i) more.push_back(PlayerSlot::take());
    EXPECT_EQ(more.back().index(), 5);
    EXPECT_EQ(more.back().ledNumber(), 1) << "four lights";
}

// Without vigem_connect no pad is ever made, so each call here fails on its own checks.
TEST(UinputBusTest, CallsOutOfOrderFailWithoutTouchingTheDevice) {
    VigemClient* client = vigem_alloc();
    VigemTarget* target = vigem_target_x360_alloc();
    ASSERT_NE(client, nullptr);
    ASSERT_NE(target, nullptr);
    auto ignore = [](VigemClient*, VigemTarget*, std::uint8_t, std::uint8_t, std::uint8_t, void*) {};

    EXPECT_EQ(vigem_connect(nullptr), VIGEM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(vigem_target_add(client, nullptr), VIGEM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(vigem_target_add(client, target), VIGEM_RESULT_BUS_NOT_FOUND) << "not connected";
    EXPECT_EQ(vigem_target_x360_update(client, target, {}), VIGEM_RESULT_WRONG_STATE);
    EXPECT_EQ(vigem_target_x360_register_notification(client, target, ignore, nullptr), VIGEM_RESULT_WRONG_STATE);
    // The null callback is checked before the target, so this gives INVALID_ARGUMENT although the
    // target is unplugged.
    EXPECT_EQ(vigem_target_x360_register_notification(client, target, nullptr, nullptr), VIGEM_RESULT_INVALID_ARGUMENT);
    EXPECT_EQ(vigem_target_remove(client, target), VIGEM_RESULT_WRONG_STATE);
    // Unregister and free accept unplugged or null handles and do nothing with them.
    vigem_target_x360_unregister_notification(target);
    vigem_target_x360_unregister_notification(nullptr);

    vigem_target_free(target);
    vigem_target_free(nullptr);
    vigem_disconnect(client);
    vigem_free(client);
    vigem_free(nullptr);
}

TEST(UinputBusTest, ConnectReportsWhatTheProbeFinds) {
    VigemClient* client = vigem_alloc();
    // Whatever this machine offers, connect must return the probe's result unchanged.
    EXPECT_EQ(vigem_connect(client), probeUinput());
    vigem_free(client);
}

// From here on a usable /dev/uinput is needed.

struct Notification {
    VigemTarget* target;
    std::uint8_t large;
    std::uint8_t small;
    std::uint8_t led;
    bool operator==(const Notification&) const = default;
};

struct Evdev {
    void operator()(libevdev* device) const { libevdev_free(device); }
};

/// The pad's event node, opened for reading and writing.
struct EventNode {
    // This is declared before device, so it is destroyed after it, and the descriptor stays open
    // until the libevdev handle is freed.
    UniqueFd fd;
    std::unique_ptr<libevdev, Evdev> device;
};

/// Finds our pad among the event nodes; udev may need a moment to make the node.
std::optional<EventNode> findPad() {
    // 200 rounds of 10 ms give the node about two seconds to appear.
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::error_code error;
        // A listing error is reported through error instead of thrown, which leaves an empty loop
        // and another round.
        for (const auto& entry : std::filesystem::directory_iterator("/dev/input", error)) {
            if (entry.path().filename().string().rfind("event", 0) != 0) continue;
            UniqueFd fd{::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)};
            libevdev* raw = nullptr;
            if (!fd || libevdev_new_from_fd(fd.get(), &raw) != 0) continue;
            std::unique_ptr<libevdev, Evdev> device{raw};
            const char* phys = libevdev_get_phys(raw);
            // The phys string set by declarePad tells our pad apart from any other event device.
            if (phys != nullptr && std::string(phys) == x360::phys) {
                return EventNode{std::move(fd), std::move(device)};
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

class UinputPadTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp early. TearDown still runs, so it guards against handles that
        // are still null.
        if (probeUinput() != VIGEM_RESULT_SUCCESS) GTEST_SKIP() << "no usable /dev/uinput here";
        client_ = vigem_alloc();
        ASSERT_EQ(vigem_connect(client_), VIGEM_RESULT_SUCCESS);
        target_ = vigem_target_x360_alloc();
        ASSERT_EQ(vigem_target_add(client_, target_), VIGEM_RESULT_SUCCESS);
        node_ = findPad();
        ASSERT_TRUE(node_) << "the pad's event node did not appear";
    }

    void TearDown() override {
        // Our descriptor on the event node is closed before the pad is removed.
        node_.reset();
        if (target_ != nullptr) {
            EXPECT_EQ(vigem_target_remove(client_, target_), VIGEM_RESULT_SUCCESS);
            vigem_target_free(target_);
        }
        if (client_ != nullptr) {
            vigem_disconnect(client_);
            vigem_free(client_);
        }
    }

    // This is static so it fits the C callback type, and the fixture arrives as user data.
    static void record(VigemClient*, VigemTarget* target, std::uint8_t large, std::uint8_t small, std::uint8_t led, void* self) {
        auto* test = static_cast<UinputPadTest*>(self);
        {
            std::lock_guard lock{test->mutex_};
            test->notifications_.push_back({target, large, small, led});
        }
        test->changed_.notify_all();
    }

    std::vector<Notification> awaitNotifications(std::size_t count) {
        std::unique_lock lock{mutex_};
        // On timeout the check fails, but the list collected so far is still returned, so at() in
        // the callers then throws.
        EXPECT_TRUE(changed_.wait_for(lock, 5s, [&] { return notifications_.size() >= count; }));
        return notifications_;
    }

    VigemClient* client_ = nullptr;
    VigemTarget* target_ = nullptr;
    std::optional<EventNode> node_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> notifications_;
};

TEST_F(UinputPadTest, PadHasTheX360IdentityAndExactlyItsCodes) {
    libevdev* pad = node_->device.get();
    EXPECT_STREQ(libevdev_get_name(pad), x360::name);
    EXPECT_EQ(libevdev_get_id_bustype(pad), BUS_USB);
    EXPECT_EQ(libevdev_get_id_vendor(pad), 0x045e);
    EXPECT_EQ(libevdev_get_id_product(pad), 0x028e);
    EXPECT_EQ(libevdev_get_id_version(pad), 0x0114);
    int keyCount = 0;
    for (unsigned code = 0; code <= KEY_MAX; ++code) keyCount += libevdev_has_event_code(pad, EV_KEY, code);
    // Counting every key code proves the pad declares the listed keys and no others.
    EXPECT_EQ(keyCount, static_cast<int>(x360::keys.size()));
    for (const x360::KeyMapping& key : x360::keys) EXPECT_TRUE(libevdev_has_event_code(pad, EV_KEY, key.code));
    for (const x360::AxisSetup& axis : x360::axes) {
        const input_absinfo* info = libevdev_get_abs_info(pad, axis.code);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->minimum, axis.info.minimum);
        EXPECT_EQ(info->maximum, axis.info.maximum);
    }
    EXPECT_TRUE(libevdev_has_event_code(pad, EV_FF, FF_RUMBLE));
}

TEST_F(UinputPadTest, ReportArrivesAsOneFrame) {
    // 0x1000 is A in the report's button bits, and 32767 is the left stick fully up.
    ASSERT_EQ(vigem_target_x360_update(client_, target_, {.buttons = 0x1000, .leftThumbY = 32767}), VIGEM_RESULT_SUCCESS);
    std::vector<std::pair<int, int>> seen;
    input_event event{};
    // This reads until something was seen and the last event is the frame's SYN, with at most 500
    // tries and 2 ms pauses.
    for (int attempt = 0; attempt < 500 && (seen.empty() || event.type != EV_SYN); ++attempt) {
        if (libevdev_next_event(node_->device.get(), LIBEVDEV_READ_FLAG_NORMAL, &event) == LIBEVDEV_READ_STATUS_SUCCESS) {
            seen.push_back({event.code, event.value});
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    // The Y axis arrives flipped: full up becomes -32768.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{BTN_A, 1}, {ABS_Y, -32768}, {SYN_REPORT, 0}}));
}

TEST_F(UinputPadTest, RumbleFromAGameReachesTheCallback) {
    ASSERT_EQ(vigem_target_x360_register_notification(client_, target_, &record, this), VIGEM_RESULT_SUCCESS);
    // Registration delivers one notification with both motors at 0. Its LED is read back rather
    // than fixed, because the slot depends on other pads alive in the process.
    const std::uint8_t led = awaitNotifications(1).at(0).led;
    EXPECT_EQ(awaitNotifications(1).at(0), (Notification{target_, 0, 0, led}));

    ff_effect effect{};
    effect.type = FF_RUMBLE;
    // An id of -1 asks the kernel for a new effect id, which EVIOCSFF writes back into effect.
    effect.id = -1;
    effect.u.rumble.strong_magnitude = 0xffff;
    effect.u.rumble.weak_magnitude = 0x8000;
    ASSERT_EQ(::ioctl(node_->fd.get(), EVIOCSFF, &effect), 0) << "the upload was not answered";
    input_event play{};
    play.type = EV_FF;
    play.code = static_cast<std::uint16_t>(effect.id);
    play.value = 1;
    ASSERT_EQ(::write(node_->fd.get(), &play, sizeof play), static_cast<ssize_t>(sizeof play));
    // The expected strengths match the high byte of each magnitude: 0xffff gives 255 and 0x8000
    // gives 128.
    EXPECT_EQ(awaitNotifications(2).at(1), (Notification{target_, 255, 128, led}));

    play.value = 0;
    ASSERT_EQ(::write(node_->fd.get(), &play, sizeof play), static_cast<ssize_t>(sizeof play));
    // Stopping the effect is reported as both motors back at 0.
    EXPECT_EQ(awaitNotifications(3).at(2), (Notification{target_, 0, 0, led}));
    vigem_target_x360_unregister_notification(target_);
}

TEST_F(UinputPadTest, RemovingFromTheCallbackIsRefused) {
    // The callback on the feedback thread and the test thread share this, guarded by its own
    // mutex.
    struct Context {
        VigemClient* client;
        std::mutex mutex;
        std::condition_variable done;
        std::optional<VigemResult> result;
    } context{client_, {}, {}, {}};
    // The lambda captures nothing, so it converts to the C function pointer the API expects.
    auto removeFromCallback = [](VigemClient*, VigemTarget* target, std::uint8_t, std::uint8_t, std::uint8_t, void* data) {
        auto* c = static_cast<Context*>(data);
        std::lock_guard lock{c->mutex};
        if (!c->result) c->result = vigem_target_remove(c->client, target);
        c->done.notify_all();
    };
    ASSERT_EQ(vigem_target_x360_register_notification(client_, target_, removeFromCallback, &context), VIGEM_RESULT_SUCCESS);
    {
        std::unique_lock lock{context.mutex};
        ASSERT_TRUE(context.done.wait_for(lock, 5s, [&] { return context.result.has_value(); }));
        // The notification after registration runs the callback on the feedback thread, so remove
        // must refuse rather than join that thread.
        EXPECT_EQ(*context.result, VIGEM_RESULT_WOULD_DEADLOCK);
    }
    // The pad is still plugged in, so the normal remove in TearDown must succeed.
    vigem_target_x360_unregister_notification(target_);
}

}  // namespace
}  // namespace kestrova::platform::vigem
