/*
 * Tests the connection manager against real sockets on the loopback interface and a settings file
 * in a temporary folder. Each `startManager` call stands for one run of the program on the same
 * file, so the tests can check which port later runs keep. Listening is detected by scanning this
 * process's descriptors, which tells the constructor's bound-only socket apart from the one
 * `start` listens on. The fixture's destructor and `shutDown` end tasks in the order the program's
 * shut-down uses.
 */
#include "desktop/network/ConnectionManager.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>

#include "CommonLibraries/settings/MySettings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/FailingClose.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/RecordingPhoneConnection.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "desktop/testing/TaskOutcome.hpp"
#include "desktop/testing/TemporaryFolder.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/TaskScope.hpp"
#include "runtime/ThreadPool.hpp"

using boost::asio::ip::address_v4;
using com::marvolde::common::settings::MySettings;
using com::marvolde::common::utils::AppCoroutineDispatchers;

namespace {

/// This process's TCP listener on `port`, or -1.
int listenerDescriptor(std::int32_t port) {
    // Each entry's file name is a descriptor number; descriptors that are not sockets fail
    // `getsockname` and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t size = sizeof listening;
        // Only IPv4 sockets on `port` whose SO_ACCEPTCONN is set match, so the socket bound by the
        // constructor counts only once `start` has called listen.
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port &&
            ::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) {
            return descriptor;
        }
    }
    return -1;
}

class ConnectionManagerTest : public ::testing::Test {
protected:
    // Each emulator's scope is cancelled and joined here, before the members are destroyed, so
    // that no emulator task outlives the pools or the selector.
    ~ConnectionManagerTest() override {
        for (auto& emulator : emulators) {
            emulator->scope()->cancel();
            runtime::runBlocking(emulator->scope()->join());
        }
    }

    // Each manager gets its own emulator, kept in `emulators` so that the destructor can end its
    // scope.
    std::unique_ptr<ConnectionManager> startManager() {
        emulators.push_back(std::make_shared<RecordingXboxEmulator>(dispatchers));
        return std::make_unique<ConnectionManager>(dispatchers, selector, emulators.back(), settings);
    }

    void writeSettings(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::string settingsText() const {
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    }

    /// Starts `manager`'s accept loop in `app` and connects a phone whose hello it answers.
    std::unique_ptr<PhoneSimulator> answeredPhone(ConnectionManager& manager, runtime::TaskScope& app) {
        // The accept loop runs in `app`, so cancelling `app` ends it.
        app.launch(manager.start());
        // `start` listens only once its task runs, so the phone connects after the wait.
        EXPECT_TRUE(eventually([&] { return listenerDescriptor(manager.port()) >= 0; }));
        auto phone = runtime::runBlocking(
            PhoneSimulator::connect(selector, {address_v4::loopback(), static_cast<std::uint16_t>(manager.port())}));
        // Eight id bytes, which is as many as the manager reads from a hello.
        EXPECT_GT(runtime::runBlocking(phone->handshake(std::vector<std::uint8_t>(8, 0x42))), 0);
        return phone;
    }

    /// Ends the accept loop in `app`, the handshakes and the connections, as the program's shut-down does.
    static void shutDown(ConnectionManager& manager, const std::shared_ptr<runtime::TaskScope>& app) {
        // `app` goes first, so the accept loop launches no new handshakes; then the handshake
        // scope; `endConnections` comes last, as in the program.
        for (const auto& scope : {app, manager.scope()}) {
            scope->cancel();
            runtime::runBlocking(scope->join());
        }
        runtime::runBlocking(manager.endConnections());
    }

    // The exact text the settings store writes for a file holding only the port.
    static std::string storedPort(std::int32_t port) { return "{\"connectionport\":" + std::to_string(port) + "}"; }

    // Declared first, so it is destroyed after the pools and the emulators.
    runtime::SocketSelector selector;
    runtime::ThreadPool io{"io", 2};
    runtime::ThreadPool workers{"default", 2};
    AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    TemporaryFolder folder;
    std::filesystem::path file = folder.path() / "Marvolde" / "Kestrova" / "my_settings" / "default.json";
    MySettings settings{file};
    std::vector<std::shared_ptr<RecordingXboxEmulator>> emulators;
};

TEST_F(ConnectionManagerTest, TheFirstRunStoresAPortOfTheSystemsChoiceAndLaterRunsKeepIt) {
    // The manager is a temporary, gone at the end of this statement, so its listener no longer
    // holds the port when the second run binds it.
    const auto first = startManager()->port();
    EXPECT_GT(first, 0);
    EXPECT_EQ(settingsText(), storedPort(first));

    EXPECT_EQ(startManager()->port(), first);
    EXPECT_EQ(settingsText(), storedPort(first));
}

TEST_F(ConnectionManagerTest, AStoredPortThatIsNoPortNumberCountsAsNotChosenYet) {
    // Each value is outside 1..65535 or is 0, so the constructor falls back to a port of the
    // system's choosing.
    for (std::int32_t stored : {0, -1, 65536, 70000}) {
        writeSettings(storedPort(stored));
        const auto port = startManager()->port();
        EXPECT_GE(port, 1) << stored;
        EXPECT_LE(port, 65535) << stored;
        EXPECT_EQ(settingsText(), storedPort(port)) << stored;
    }
}

TEST_F(ConnectionManagerTest, AStoredPortTakenForUdpIsReplacedAndOtherMembersStay) {
    // While `taken` is open, the constructor's UDP probe of that number fails, and a new port is
    // chosen.
    auto taken = selector.bindUdp({address_v4::loopback(), 0});
    writeSettings("{\"other\":true,\n \"connectionport\": " + std::to_string(taken.localPort()) + "}");
    const auto port = startManager()->port();
    EXPECT_NE(port, taken.localPort());
    // The store rewrites the file without its whitespace, keeping the other member and the
    // members' order.
    EXPECT_EQ(settingsText(), "{\"other\":true,\"connectionport\":" + std::to_string(port) + "}");
}

TEST_F(ConnectionManagerTest, AStoredPortHeldForTcpByAnotherListenerIsReplacedStoredAndAnswered) {
    // Port reuse on the other side would let a listener that asks for it too
    // share the port, and the kernel split the connections between the two.
    const runtime::SocketOptions others[] = {{}, {.reuseAddress = true, .reusePort = true}};
    // One run with a plain listener, and one with a listener that asks for address and port reuse.
    for (const auto& options : others) {
        SCOPED_TRACE(options.reusePort ? "with port reuse" : "plain");
        auto taken = selector.listenTcp({address_v4::loopback(), 0}, 64, options);
        writeSettings(storedPort(taken.localPort()));
        auto manager = startManager();
        // A shared port would let the kernel hand the phone to `taken`, so the test stops here.
        ASSERT_NE(manager->port(), taken.localPort());  // else the hello would go to the other socket
        EXPECT_EQ(settingsText(), storedPort(manager->port()));

        auto app = runtime::TaskScope::create(io.executor());
        auto phone = answeredPhone(*manager, *app);

        // The other program keeps every connection made to its port.
        constexpr int clients = 32;
        boost::asio::io_context context;
        std::vector<boost::asio::ip::tcp::socket> connected;
        // 32 connections to the other listener's port; if the manager's listener shared that port,
        // some of them would land there instead.
        for (int client = 0; client < clients; ++client) {
            connected.emplace_back(context).connect({address_v4::loopback(), taken.localPort()});
        }
        int accepted = 0;
        EXPECT_TRUE(eventually([&] {
            while (taken.tryAccept()) ++accepted;
            return accepted == clients;
        })) << accepted;
        shutDown(*manager, app);
    }
}

TEST_F(ConnectionManagerTest, ARestartRightAfterThePcHungUpOnAPhoneKeepsItsPort) {
    auto manager = startManager();
    const auto port = manager->port();
    auto app = runtime::TaskScope::create(io.executor());
    auto phone = answeredPhone(*manager, *app);
    // The PC's end of the connection closes first and stays bound to the port a while (TIME_WAIT).
    shutDown(*manager, app);
    // After shut-down the PC side has closed, so the phone reads end of data.
    EXPECT_THROW(runtime::runBlocking(phone->readBytes(1)), runtime::EndOfDataException);
    phone->close();
    // The listener is released here, while the PC's end of the closed connection still holds the
    // port; `reuseAddress` lets the next run bind it anyway.
    manager.reset();

    EXPECT_EQ(startManager()->port(), port);
    EXPECT_EQ(settingsText(), storedPort(port));
}

TEST_F(ConnectionManagerTest, AFailedCloseOfTheListenerTravelsWithTheErrorThatEndsTheLoop) {
    auto manager = startManager();
    auto scope = runtime::TaskScope::create(io.executor());
    TaskOutcome outcome;
    scope->launch(outcome.of(manager->start()));
    int listener = -1;
    ASSERT_TRUE(eventually([&] { return (listener = listenerDescriptor(manager->port())) >= 0; }));
    // The next close of this descriptor is made to fail with an I/O error.
    failNextCloseOf(listener);
    // Cancelling ends the accept loop with a cancellation, which then carries the failed close as
    // its only suppressed error.
    scope->cancel();

    const auto error = outcome.get();
    ASSERT_TRUE(runtime::isCancellation(error));
    try {
        std::rethrow_exception(error);
    } catch (const runtime::Exception& cancellation) {
        ASSERT_EQ(cancellation.suppressed().size(), 1u);
        try {
            std::rethrow_exception(cancellation.suppressed().front());
        } catch (const boost::system::system_error& closeError) {
            EXPECT_EQ(closeError.code(), boost::system::errc::io_error);
        }
    }
    runtime::runBlocking(scope->join());
}

TEST_F(ConnectionManagerTest, AMalformedSettingsFileFailsTheConstructionAndStaysAsItWas) {
    // A truncated JSON document: the settings store throws, and nothing is written back.
    writeSettings("{\"connectionport\":");
    EXPECT_ANY_THROW(startManager());
    EXPECT_EQ(settingsText(), "{\"connectionport\":");
}

TEST_F(ConnectionManagerTest, TheEmulatorFollowsTheRegistry) {
    auto manager = startManager();
    auto& emulator = *emulators.back();
    auto connection = std::make_shared<RecordingPhoneConnection>("0a", io.executor());
    manager->addConnection(connection);
    EXPECT_EQ(manager->getConnection("0a"), connection);
    // The emulator records its calls asynchronously, so the test waits for them.
    ASSERT_TRUE(emulator.waitForCalls({"create 0a"}));
    manager->removeConnection("0a");
    EXPECT_EQ(manager->getConnection("0a"), nullptr);
    EXPECT_TRUE(emulator.waitForCalls({"create 0a", "remove 0a"}));
}

}  // namespace
