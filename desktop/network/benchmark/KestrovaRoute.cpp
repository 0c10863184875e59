/*
 * Builds the live network route for the benchmark and connects the phones to it over loopback TCP.
 * The constructor launches the connection manager's start task. Then, for each phone in turn, it
 * opens a blocking socket, retries the hello until the listener accepts, keeps the UDP port from
 * the reply, and waits until the emulator holds a controller for that phone's id. The nested
 * Emulator reads the route's atomic recorder pointer, so each state reaching updateController is
 * noted in whichever LatencyRecorder recordInto set last. The destructor hangs up the phones,
 * waits for their connections to end, then cancels and joins the scopes.
 */
#include "desktop/network/benchmark/KestrovaRoute.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/core/connection/FrameFormat.hpp"
#include "desktop/connection/ControllerId.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/network/benchmark/NumberedState.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SystemError.hpp"

using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::SequenceNumbers;
using namespace std::chrono_literals;

namespace {

// An empty controller value: createController returns it and updateController ignores it, so any
// two compare equal.
struct BenchmarkPad {
    bool operator==(const BenchmarkPad&) const = default;
    std::string toString() const { return "BenchmarkPad"; }
};

// Bounds each set-up wait and the hello reply's receive timeout, so a stuck step throws instead of
// hanging.
constexpr std::chrono::seconds setUpDeadline = 60s;

// Polls `condition` every millisecond against a deadline fixed at entry. A condition already true
// returns without sleeping; past the deadline it throws.
void waitUntil(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + setUpDeadline; !condition();) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the benchmark's set-up timed out");
        std::this_thread::sleep_for(1ms);
    }
}

/// How long a blocking receive on `socket` may wait; 0: without end.
void setReceiveTimeout(const kestrova::platform::UniqueFd& socket, std::chrono::seconds timeout) {
    // Whole seconds only; 0s gives a zero timeval, which the kernel reads as no limit.
    const timeval limit{.tv_sec = timeout.count(), .tv_usec = 0};
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        runtime::throwLastError("setsockopt");
    }
}

// Ids differ between phones only in the last two bytes, which hold the phone number high byte
// first: phone 258 gives 0x01, 0x02. The same bytes name the phone in its hello and in the
// controller id looked up later.
std::vector<std::uint8_t> idBytes(int phone) {
    return {0xBE, 0x0C, 0, 0, 0, 0, static_cast<std::uint8_t>(phone >> 8), static_cast<std::uint8_t>(phone)};
}

/// Connects, sends a version-1.3 hello and returns the UDP port of the reply.
std::uint16_t handshake(const kestrova::platform::UniqueFd& socket, std::uint16_t pcPort, int phone) {
    sockaddr_in pc{};
    pc.sin_family = AF_INET;
    pc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    pc.sin_port = htons(pcPort);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&pc), sizeof pc) != 0) runtime::throwLastError("connect");
    const auto hello = PhoneSimulator::encodeFrame(MessageType::hello, idBytes(phone), SequenceNumbers::with, 0, {1, 3});
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a partial send is treated
    // as a failure too.
    if (::send(socket.get(), hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) {
        runtime::throwLastError("send");
    }
    std::uint8_t reply[8];  // length, version, type, the port, the server type
    // A hello never answered fails the set-up instead of hanging it; later reads wait as long as they need.
    setReceiveTimeout(socket, setUpDeadline);
    // MSG_WAITALL waits for all eight bytes; a shorter read, including one cut off by the timeout,
    // throws.
    if (::recv(socket.get(), reply, sizeof reply, MSG_WAITALL) != sizeof reply) runtime::throwLastError("recv");
    // Back to waiting without limit, since phoneSocket hands this socket out for later blocking
    // reads.
    setReceiveTimeout(socket, 0s);
    // Bytes 5 and 6 hold the port low byte first: 0x34 then 0x12 give port 0x1234, that is 4660.
    return static_cast<std::uint16_t>(reply[5] | reply[6] << 8);
}

}  // namespace

/// The back end under load: it only notes when each state arrived.
class KestrovaRoute::Emulator final : public BasicXboxEmulator<BenchmarkPad> {
public:
    // Holds a reference to the route's atomic, not a copy of the pointer, so a later recordInto
    // reaches every state handled after it.
    Emulator(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
             const std::atomic<LatencyRecorder*>& recorder)
        : BasicXboxEmulator(dispatchers), recorder_(recorder) {}

    // The constructor polls this after each handshake, so each phone's controller exists before
    // the next phone connects.
    bool isReady(const std::string& controllerId) const { return hasController(controllerId); }

protected:
    BenchmarkPad createController(const std::string&, const std::shared_ptr<runtime::TaskScope>&) override {
        return {};
    }
    // The pointer is loaded per state; while it is null, between runs, arrivals are not noted.
    void updateController(const BenchmarkPad&, const ControllerState& state) override {
        if (auto* recorder = recorder_.load()) recordArrival(*recorder, state);
    }
    void removeController(BenchmarkPad&) override {}
    void closeDriverConnection() override {}

private:
    const std::atomic<LatencyRecorder*>& recorder_;
};

// Members are built in header order, so dispatchers_ and settings_ exist before the emulator and
// the manager that take them.
KestrovaRoute::KestrovaRoute(int phones, Threads threads)
    : selector_(threads.receiveThreads),
      io_("io", threads.ioThreads),
      emulator_(std::make_shared<Emulator>(dispatchers_, recorder_)),
      manager_(std::make_unique<ConnectionManager>(dispatchers_, selector_, emulator_, settings_)),
      app_(runtime::TaskScope::create(io_.executor())) {
    // The start task runs on the I/O pool, so the listener may not be open yet when the first
    // phone connects.
    app_->launch(manager_->start());
    for (int phone = 0; phone < phones; ++phone) {
        kestrova::platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket) runtime::throwLastError("socket");
        // The listener opens a moment after its task is launched.
        std::uint16_t port = 0;
        // A refused connection means the listener is not open yet: a fresh socket replaces the one
        // whose connect failed and the hello is tried again. Any other error ends the set-up.
        waitUntil([&] {
            try {
                port = handshake(socket, static_cast<std::uint16_t>(manager_->port()), phone);
                return true;
            } catch (const boost::system::system_error& error) {
                if (error.code() != boost::system::errc::connection_refused) throw;
                socket = kestrova::platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
                return false;
            }
        });
        // Both vectors grow in phone order, so index i is phone i in each.
        udpPorts_.push_back(port);
        phones_.push_back(std::move(socket));
        waitUntil([&] { return emulator_->isReady(controllerIdOf(idBytes(phone))); });
    }
}

// Looks the phone up by the controller id its hello carried; a missing connection throws rather
// than returning null.
std::shared_ptr<PhoneConnection> KestrovaRoute::connection(int phone) const {
    auto connection = manager_->connections().value()->find(controllerIdOf(idBytes(phone)));
    if (!connection) throw std::runtime_error("phone " + std::to_string(phone) + " has no connection");
    return connection;
}

// Closing the phone sockets first lets each connection see its peer hang up. The scopes are
// cancelled and joined only once the manager lists no connection: app_ first, then the manager's,
// then the emulator's.
KestrovaRoute::~KestrovaRoute() {
    phones_.clear();
    waitUntil([&] { return manager_->connections().value()->empty(); });
    for (const auto& scope : {app_, manager_->scope(), emulator_->scope()}) {
        scope->cancel();
        runtime::runBlocking(scope->join());
    }
}
