/*
 * Tests the Android USB route against a shell-script adb that the fixture writes into a temporary
 * folder: its "track-devices" tails the file `devices`, its forward prints the file `port`, and it
 * logs each call. A loopback listener plays the phone app, and the route's connections are
 * accepted as `PhoneEnd` objects that send hellos and frames. Tests append length-prefixed
 * device-list messages with `report` and count port queries from the call log. They then check the
 * registry, the recording emulator, standard error and /proc to see what the route did.
 */
#include "desktop/usb/android/AdbServer.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "desktop/testing/TaskOutcome.hpp"
#include "desktop/testing/TemporaryFolder.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/TaskScope.hpp"
#include "runtime/ThreadPool.hpp"

namespace {

namespace fs = std::filesystem;
using boost::asio::ip::address_v4;
using Bytes = std::vector<std::uint8_t>;
using SequenceNumbers = PhoneSimulator::SequenceNumbers;

/// An adb of the tests' own: "track-devices" follows the file `devices`,
/// "forward" prints the file `port`; every call is logged to `calls` as
/// "<nanoseconds> <pid> <arguments>".
constexpr const char* fakeAdb = R"(#!/bin/sh
dir=$(dirname "$0")
echo "$(date +%s%N) $$ $*" >> "$dir/calls"
case "$1" in
  track-devices) exec tail -c +1 -f "$dir/devices" ;;
  -s) cat "$dir/port" ;;
esac
)";

// One parsed line of the call log; `pid` lets a test look in /proc to see whether that adb child
// still runs.
struct Call {
    long long nanoseconds = 0;
    pid_t pid = 0;
    std::string arguments;
};

/// True when the peer on loopback has read everything sent on the connection
/// from `local` to `remote`, as the kernel's queues in /proc/net/tcp show:
/// nothing unacknowledged on this side, nothing unread on the other.
bool readByPeer(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote) {
    constexpr unsigned loopback = 0x0100007F;  // 127.0.0.1 as the kernel prints it
    constexpr unsigned established = 1;
    bool acknowledged = false;
    bool read = false;
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);) {
        // Each row is "slot: local-address:port remote-address:port state tx-queue:rx-queue ..."
        // in hex; the slot number is skipped, and a row that does not yield all seven fields is
        // ignored.
        unsigned from = 0, fromPort = 0, to = 0, toPort = 0, state = 0, unsent = 0, unread = 0;
        if (std::sscanf(line.c_str(), " %*u: %X:%X %X:%X %X %X:%X", &from, &fromPort, &to, &toPort, &state, &unsent,
                        &unread) != 7 ||
            from != loopback || to != loopback || state != established) {
            continue;
        }
        // The row seen from this side: an empty transmit queue means the peer's kernel has
        // acknowledged everything sent.
        if (fromPort == local.port() && toPort == remote.port()) acknowledged = unsent == 0;
        // The reversed row belongs to the route's socket; an empty receive queue there means its
        // process has taken every byte. Both rows must be found, so a missing connection gives
        // false.
        if (fromPort == remote.port() && toPort == local.port()) read = unread == 0;
    }
    return acknowledged && read;
}

/// One connection that the route made to the phone app, from the phone's side.
struct PhoneEnd {
    // `input` is opened from the member `socket`, not from the moved-from parameter; this works
    // because `socket` is declared before `input`.
    PhoneEnd(runtime::TcpSocket socket, runtime::Executor executor)
        : socket(std::move(socket)), input(this->socket.openReadStream()), executor(std::move(executor)) {}

    void send(Bytes bytes) {
        // The coroutine takes the socket and bytes as its own parameters, so it holds no reference
        // into this call's locals. Each send opens a write stream and flushes it before
        // `runBlocking` returns.
        runtime::runBlocking([](runtime::TcpSocket socket, Bytes bytes) -> runtime::Task<void> {
            auto output = socket.openWriteStream();
            output.write(bytes);
            co_await output.flush();
        }(socket, std::move(bytes)));
    }
    void sendHello(const Bytes& id, PhoneProtocolVersion version) {
        send(PhoneSimulator::encodeFrame(0, id, SequenceNumbers::with, 0, version));
    }
    Bytes read(std::size_t count) {
        // Blocks until exactly `count` bytes have come, then copies their unread part out.
        auto bytes = runtime::runBlocking(input.readExact(count));
        auto unread = bytes.unread();
        return Bytes(unread.begin(), unread.end());
    }
    /// True when the route closes the connection; false when a byte comes
    /// first, and a failure of the test when nothing comes within 10 s.
    bool endsAtOnce() {
        // A fresh scope for each call, so `readEnd` cannot outlive it; `cancelAndJoin` clears it
        // after `outcome.get()` has returned.
        auto scope = runtime::TaskScope::create(executor);
        TaskOutcome outcome;
        bool ended = false;
        scope->launch(outcome.of(readEnd(input, ended)));
        outcome.get();
        runtime::runBlocking(scope->cancelAndJoin());
        return ended;
    }

    runtime::TcpSocket socket;
    runtime::ByteReadStream input;
    runtime::Executor executor;

private:
    // Only end of data sets `ended`; a byte that arrives returns normally with `ended` left false,
    // and any other error reaches `outcome`.
    static runtime::Task<void> readEnd(runtime::ByteReadStream& input, bool& ended) {
        try {
            co_await input.readByte();
        } catch (const runtime::EndOfDataException&) {
            ended = true;
        }
    }
};

/// The side of the phone app: a listener on loopback, to which the fake adb
/// "forwards", and the frames a phone writes.
class AdbRouteTest : public ::testing::Test {
protected:
    // The empty `devices` file exists before the server starts, so `tail -f` has a file to follow.
    // The default port line ends in "\r\n", so every test that connects also shows that the route
    // accepts a carriage return.
    AdbRouteTest() {
        std::ofstream(adb) << fakeAdb;
        fs::permissions(adb, fs::perms::owner_all);
        std::ofstream(folder.path() / "devices");
        setPort(std::to_string(phone.localPort()) + "\r\n");
        emulator->setConnections(registry.connections());
    }

    // The server is closed first, so no device task still feeds the emulator or the registry when
    // the emulator's scope is cancelled.
    ~AdbRouteTest() override {
        runtime::runBlocking(server->close());
        emulator->scope()->cancel();
        runtime::runBlocking(emulator->scope()->join());
    }

    void setPort(const std::string& output) { std::ofstream(folder.path() / "port") << output; }

    /// Appends one device-list message with `payload`.
    void report(const std::string& payload) {
        // Four hex digits and the terminating NUL fill the five chars. For example, "A\tdevice\n"
        // is 9 bytes and gets "0009"; an empty payload gets "0000".
        char length[5];
        std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(payload.size()));
        // The flush makes the message reach the file, and so `tail`, before `report` returns.
        std::ofstream(folder.path() / "devices", std::ios::app) << length << payload << std::flush;
    }
    void report(const std::string& serial, const std::string& state) { report(serial + "\t" + state + "\n"); }

    std::vector<Call> calls() const {
        std::vector<Call> calls;
        std::ifstream log(folder.path() / "calls");
        // A line reads as nanoseconds, pid, then the rest; `getline` keeps the space before the
        // arguments, which the erase drops.
        for (Call call; log >> call.nanoseconds >> call.pid && std::getline(log, call.arguments);) {
            call.arguments.erase(0, 1);
            calls.push_back(call);
        }
        return calls;
    }
    std::vector<Call> portQueries(const std::string& serial) const {
        std::vector<Call> queries;
        for (const auto& call : calls()) {
            // Only the exact argument line of a forward query counts; "track-devices" and the
            // calls for other serials do not.
            if (call.arguments == "-s " + serial + " forward tcp:0 tcp:64384") queries.push_back(call);
        }
        return queries;
    }
    bool waitForPortQueries(const std::string& serial, std::size_t count) const {
        return eventually([&] { return portQueries(serial).size() >= count; });
    }

    /// The next connection that the route makes to the phone app.
    PhoneEnd acceptPhone() {
        // Blocks until the route connects to the listener; the socket is dereferenced unchecked,
        // so a failed accept is not handled here.
        auto socket = runtime::runBlocking(
            [](runtime::TcpListener& phone) -> runtime::Task<std::optional<runtime::TcpSocket>> {
                co_return co_await phone.accept();
            }(phone));
        return PhoneEnd(std::move(*socket), io.executor());
    }

    /// The next connection, with its hello (version 1.3) answered.
    PhoneEnd acceptAnsweredPhone(const Bytes& id) {
        auto phone = acceptPhone();
        phone.sendHello(id, {1, 3});
        // The expected reply to a version 1.3 hello is eight bytes, one more than the reply to a
        // 1.0 hello in the first test.
        EXPECT_EQ(phone.read(8), (Bytes{0x08, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
        return phone;
    }

    bool registered(const std::string& controllerId) const { return registry.get(controllerId) != nullptr; }

    // Members are built in this order: `folder` comes before `adb`, which uses its path; the pools
    // come before `dispatchers`; `server` comes last, so it is destroyed before everything it
    // holds references to.
    TemporaryFolder folder;
    fs::path adb = folder.path() / "adb";
    runtime::SocketSelector selector;
    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    std::shared_ptr<RecordingXboxEmulator> emulator = std::make_shared<RecordingXboxEmulator>(dispatchers);
    ConnectionRegistry registry;
    // Binding port 0 lets the kernel pick a free port, which `localPort()` then gives to the port
    // file.
    runtime::TcpListener phone = selector.listenTcp({address_v4::loopback(), 0}, 8);
    std::unique_ptr<AdbServer> server = std::make_unique<AdbServer>(dispatchers, registry, selector, emulator, adb);
};

TEST_F(AdbRouteTest, RepliesByVersionRegistersThePhoneAndReconnectsAtOnceWhenItLeaves) {
    server->start();
    report("0123456789ABC", "device");

    // A phone of version 1.3 gets the platform code, and its states reach its controller.
    auto first = acceptAnsweredPhone({0x0A, 0xFF});
    EXPECT_TRUE(emulator->waitForController("0aff"));
    EXPECT_TRUE(registered("0aff"));
    first.send(PhoneSimulator::encodeFrame(1, PhoneSimulator::encodeState({.a = true}), SequenceNumbers::with, 1));
    EXPECT_TRUE(eventually([&] { return !emulator->states("0aff").empty(); }));

    // It leaves: the entry goes, and the route connects again at once, on the same port.
    first.socket.close();
    EXPECT_TRUE(eventually([&] { return !registered("0aff"); }));
    auto second = acceptPhone();
    second.sendHello({}, {1, 0});  // version 1.0: no platform code; an empty id
    EXPECT_EQ(second.read(7), (Bytes{0x07, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(eventually([&] { return registered(""); }));
    // One port query shows that the reconnect used the same forwarded port.
    EXPECT_EQ(portQueries("0123456789ABC").size(), 1u);
}

TEST_F(AdbRouteTest, APhoneWhoseFirstForwardPrintedNothingIsServedOnceListedAsDeviceAgain) {
    setPort("");
    server->start();
    report("A", "device");
    ASSERT_TRUE(waitForPortQueries("A", 1));
    const auto firstForward = "/proc/" + std::to_string(portQueries("A").front().pid);
    // The first forward's process must have exited before the port file changes, or that query
    // could print the new port.
    ASSERT_TRUE(eventually([&] { return !fs::exists(firstForward); }));  // it has run: no port
    // From here on, any new port query reaches the listener.
    setPort(std::to_string(phone.localPort()) + "\n");

    // USB debugging revoked and allowed again, round after round: the first
    // task ends unseen from here, a round after its end forwards again, and
    // the rounds after that leave the running second task alone.
    for (int round = 0; round < 100 && portQueries("A").size() < 2; ++round) {
        report("A", "unauthorized");
        report("A", "device");
        eventually([&] { return portQueries("A").size() >= 2; }, std::chrono::milliseconds(100));
    }
    ASSERT_EQ(portQueries("A").size(), 2u);
    auto served = acceptAnsweredPhone({0x0A});
    EXPECT_TRUE(eventually([&] { return registered("0a"); }));
    // Later rounds found the second task running, so they started no third query.
    EXPECT_EQ(portQueries("A").size(), 2u);
}

TEST_F(AdbRouteTest, OneTaskPerSerialUntilItGoesOffline) {
    setPort("");  // no port: each device task ends after its query, its entry stays while listed "device"
    server->start();
    report("A", "device");
    ASSERT_TRUE(waitForPortQueries("A", 1));
    // A serial listed "device" again, and then listed with another serial, keeps its one entry;
    // the check after B's query confirms that A was not queried twice.
    report("A", "device");
    report("A\tdevice\nB\tdevice\n");
    ASSERT_TRUE(waitForPortQueries("B", 1));
    EXPECT_EQ(portQueries("A").size(), 1u);

    // "offline" drops A's entry, so the next "device" listing queries again; B, listed throughout,
    // is queried only once.
    report("A\toffline\nB\tdevice\n");
    report("A\tdevice\nB\tdevice\n");
    ASSERT_TRUE(waitForPortQueries("A", 2));
    report("A\tdevice\nB\tdevice\nC\tdevice\n");
    ASSERT_TRUE(waitForPortQueries("C", 1));
    EXPECT_EQ(portQueries("A").size(), 2u);
    EXPECT_EQ(portQueries("B").size(), 1u);
}

TEST_F(AdbRouteTest, EveryPhoneReadyInOneListIsServed) {
    server->start();
    // B is not listed "device", so it gets no task; it has no port query at all.
    report("A\tdevice\nB\tunauthorized\nC\tdevice\n");
    ASSERT_TRUE(waitForPortQueries("A", 1) && waitForPortQueries("C", 1));
    auto first = acceptAnsweredPhone({0x01});
    auto second = acceptAnsweredPhone({0x02});
    EXPECT_TRUE(eventually([&] { return registered("01") && registered("02"); }));
    EXPECT_EQ(portQueries("A").size(), 1u);
    EXPECT_EQ(portQueries("C").size(), 1u);
    EXPECT_TRUE(portQueries("B").empty());
}

TEST_F(AdbRouteTest, OfflineEndsTheDeviceTaskAndItsConnection) {
    server->start();
    report("A", "device");
    auto phone = acceptAnsweredPhone({0x01});
    ASSERT_TRUE(eventually([&] { return registered("01"); }));

    report("A", "offline");
    // Going offline cancels A's task, which closes its socket before any byte is sent.
    EXPECT_TRUE(phone.endsAtOnce());
    EXPECT_TRUE(eventually([&] { return !registered("01"); }));
}

TEST_F(AdbRouteTest, APhoneThatDropsOutOfTheListIsDisconnected) {
    server->start();
    report("A", "device");
    auto phone = acceptAnsweredPhone({0x0A});

    // Another state keeps it: B's connection shows that the message has been read.
    report("A\tunauthorized\nB\tdevice\n");
    ASSERT_TRUE(waitForPortQueries("B", 1));
    auto other = acceptAnsweredPhone({0x0B});
    EXPECT_TRUE(registered("0a"));

    // A is absent from this list, which cancels its task, while B keeps its own.
    report("B\tdevice\n");
    ASSERT_TRUE(eventually([&] { return !registered("0a"); }));
    EXPECT_TRUE(phone.endsAtOnce());
    EXPECT_TRUE(registered("0b"));
}

TEST_F(AdbRouteTest, APhoneUnpluggedAndPluggedInAgainIsConnectedAgain) {
    server->start();
    report("A", "device");
    auto first = acceptAnsweredPhone({0x0A});
    ASSERT_TRUE(eventually([&] { return registered("0a"); }));

    // An empty payload is a list with no devices, so it drops A like an unplug.
    report("");
    ASSERT_TRUE(eventually([&] { return !registered("0a"); }));
    EXPECT_TRUE(first.endsAtOnce());
    report("A", "device");
    ASSERT_TRUE(waitForPortQueries("A", 2));
    auto second = acceptAnsweredPhone({0x0A});
    EXPECT_TRUE(eventually([&] { return registered("0a"); }));
}

TEST_F(AdbRouteTest, OtherStatesStartNothing) {
    setPort("");
    server->start();
    report("A", "unauthorized");
    report("A", "offline");  // nothing to cancel
    report("");              // length 0
    report("D", "device");
    // D's query shows that every earlier message has been read by the watcher.
    ASSERT_TRUE(waitForPortQueries("D", 1));
    EXPECT_TRUE(portQueries("A").empty());
}

TEST_F(AdbRouteTest, ARefusedConnectionLeadsToANewPortQueryAfterASecond) {
    // A port whose listener has been closed again refuses connections, so each query's port fails
    // at once.
    auto closed = selector.listenTcp({address_v4::loopback(), 0}, 1);
    setPort(std::to_string(closed.localPort()) + "\n");
    closed.close();
    server->start();
    report("A", "device");
    ASSERT_TRUE(waitForPortQueries("A", 2));
    const auto queries = portQueries("A");
    // The log timestamps show that the route waited at least one second between the two queries.
    EXPECT_GE(queries[1].nanoseconds - queries[0].nanoseconds, 1'000'000'000LL);
}

TEST_F(AdbRouteTest, APhoneThatHangsUpBeforeItsHelloIsTriedAgainOnTheSamePort) {
    server->start();
    report("A", "device");
    // The first connection hangs up before its hello; the route retries on the same port after a
    // second, so only one query is made.
    acceptPhone().socket.close();
    acceptAnsweredPhone({0x02});
    EXPECT_EQ(portQueries("A").size(), 1u);
}

TEST_F(AdbRouteTest, ForwardOutputThatIsNoPortGivesNoConnection) {
    // Each output gets its own serial from its length: "" gives S0, "\n" gives S1 and "garbage\n"
    // gives S8. The server starts only in the first round.
    for (const std::string output : {"", "\n", "garbage\n"}) {
        SCOPED_TRACE(output);
        setPort(output);
        auto serial = "S" + std::to_string(output.size());
        if (output.empty()) server->start();
        report(serial, "device");
        ASSERT_TRUE(waitForPortQueries(serial, 1));
        // Listing the serial again with a second serial shows that the message has been read,
        // while the ended task, still listed "device", is not restarted.
        report(serial + "\tdevice\nafter" + serial + "\tdevice\n");
        ASSERT_TRUE(waitForPortQueries("after" + serial, 1));
        EXPECT_EQ(portQueries(serial).size(), 1u);
    }
    // None of the outputs produced a connection, so the registry stays empty.
    EXPECT_TRUE(registry.connections().value()->empty());
}

TEST_F(AdbRouteTest, AFirstFrameThatIsNoHelloEndsOnlyThatDeviceTask) {
    server->start();
    report("A", "device");
    auto phone = acceptPhone();
    phone.send(PhoneSimulator::encodeFrame(1, PhoneSimulator::encodeState({}), SequenceNumbers::with, 0));
    EXPECT_TRUE(phone.endsAtOnce());  // "Check failed.": its socket is closed

    // The watcher goes on.
    report("A\tdevice\nB\tdevice\n");
    acceptAnsweredPhone({0x0B});
    EXPECT_EQ(portQueries("A").size(), 1u);
}

TEST_F(AdbRouteTest, AGarbledLengthFieldEndsTheWatcherAndItsChildWithAMessage) {
    setPort("");  // the device task ends by itself
    testing::internal::CaptureStderr();
    server->start();
    report("A", "device");
    ASSERT_TRUE(waitForPortQueries("A", 1));
    // "zz01" is no hex length, so the watcher fails; its contained error is printed and its
    // children's scope kills `tail`.
    std::ofstream(folder.path() / "devices", std::ios::app) << "zz01" << std::flush;
    // The join returns only because the device task has already ended by itself and the watcher
    // has stopped too.
    runtime::runBlocking(server->scope()->join());  // nothing is left running
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Device list: the length field (bytes 7a 7a 30 31) is not hexadecimal text"),
              std::string::npos)
        << errors;
    const auto tracker = calls().front();
    ASSERT_EQ(tracker.arguments, "track-devices");
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(tracker.pid)));
}

TEST_F(AdbRouteTest, AMissingAdbEndsTheWatcherWithTheRunnersMessage) {
    testing::internal::CaptureStderr();
    // No adb exists at this path, so starting the child fails and the watcher ends with the
    // runner's message.
    AdbServer missing(dispatchers, registry, selector, emulator, folder.path() / "nothing" / "adb");
    missing.start();
    runtime::runBlocking(missing.scope()->join());
    runtime::runBlocking(missing.close());
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Error staring process: 0"), std::string::npos) << errors;
}

TEST_F(AdbRouteTest, CancellingWhileWaitingForAHelloSaysSoAndClosesTheSocket) {
    server->start();
    report("A", "device");
    auto phone = acceptPhone();
    // The task has reached its read once it has taken the hello's first byte.
    phone.send({PhoneSimulator::encodeFrame(0, Bytes{0x0A}, SequenceNumbers::with).front()});
    // Once the route's socket has nothing unread, its task has taken the byte and is blocked
    // inside the hello read.
    ASSERT_TRUE(eventually([&] { return readByPeer(phone.socket.localEndpoint(), phone.socket.remoteEndpoint()); }));
    testing::internal::CaptureStderr();
    // Closing cancels the task during that read; `readHello` prints its line and closes the
    // socket.
    runtime::runBlocking(server->close());
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Android device A: cancelled while waiting for the hello"), std::string::npos) << errors;
    EXPECT_TRUE(phone.endsAtOnce());
}

TEST(AdbPath, IsTheAdbFolderBesideTheExecutable) {
    // `parent_path` keeps the space in the folder name, and "adb/adb" is appended below that
    // folder.
    EXPECT_EQ(AdbServer::adbPathBeside("/opt/kestrova files/kestrova"), "/opt/kestrova files/adb/adb");
}

}  // namespace
