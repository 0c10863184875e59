#include "desktop/usb/android/AdbServer.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "common/core/connection/ReadMessage.hpp"
#include "desktop/context/ExecutablePath.hpp"
#include "desktop/connection/ConnectionErrors.hpp"
#include "desktop/usb/PhoneHello.hpp"
#include "desktop/usb/UsbPhone.hpp"
#include "desktop/usb/UsbRouteContext.hpp"
#include "desktop/usb/android/AdbDeviceTasks.hpp"
#include "desktop/usb/android/AdbOutput.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"
#include "runtime/ExecuteCommand.hpp"

using com::kestrova::common::core::connection::readMessage;
using com::kestrova::common::core::connection::ReceivedMessageWithData;
using com::kestrova::common::core::connection::SequenceNumbers;

// The record of every USB route, and the adb tool that this one runs.
struct AdbServer::Route : UsbRouteContext {
    std::string adbPath;
};

namespace {

using Route = AdbServer::Route;
using RouteRef = std::shared_ptr<const Route>;

constexpr auto retryPause = std::chrono::seconds(1);

bool isEndOfData(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const runtime::EndOfDataException&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// Runs `work`; an error it does not expect ends it with a line on standard
/// error instead of failing the task. Cancellation is passed on.
runtime::Task<void> containing(std::string what, runtime::Task<void> work) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    const bool cancelled = co_await runtime::isCancelled();
    if (cancelled || runtime::isCancellation(failure)) throw runtime::CancellationException();
    runtime::printErrorLine(what + " stopped: " + runtime::describe(failure));
}

/// Asks adb to forward a free local port to the phone app; the port it
/// prints, or nothing when it prints nothing. The child goes however this ends.
runtime::Task<std::optional<std::int32_t>> getPort(RouteRef route, std::string serial) {
    std::vector<std::string> arguments{"-s", serial, "forward", "tcp:0", "tcp:" + std::to_string(usb::phonePort)};
    auto query = runtime::executeCommand(*route->scope, route->selector, route->adbPath, std::move(arguments));
    std::optional<std::string> line;
    std::exception_ptr failure;
    try {
        line = co_await query.stream.readLine();
    } catch (...) {
        failure = std::current_exception();
    }
    query.job.cancel();
    if (failure) std::rethrow_exception(failure);
    if (!line) co_return std::nullopt;
    co_return parsePortLine(*line);
}

/// A connection to the forwarded port, or nothing when the socket layer refuses it.
runtime::Task<std::optional<runtime::TcpSocket>> connectTo(RouteRef route, std::int32_t port) {
    if (port < 0 || port > 65535) throw runtime::IllegalArgumentException("port out of range: " + std::to_string(port));
    const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(),
                                                  static_cast<std::uint16_t>(port));
    std::exception_ptr failure;
    try {
        auto connecting = route->selector.connectTcp(endpoint);
        co_return co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isExpectedConnectionError(failure)) std::rethrow_exception(failure);
    co_return std::nullopt;
}

/// The phone's hello, or nothing when the phone hangs up before sending it
/// whole. Any failure closes the socket.
runtime::Task<std::optional<ReceivedMessageWithData>> readHello(const std::string& serial,
                                                                const runtime::TcpSocket& socket,
                                                                runtime::ByteReadStream& input) {
    std::exception_ptr failure;
    try {
        auto reading = readMessage(input, SequenceNumbers::with);
        co_return co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    socket.close();
    if (isEndOfData(failure)) co_return std::nullopt;
    if (runtime::isCancellation(failure)) {
        runtime::printErrorLine("Android device " + serial + ": cancelled while waiting for the hello: " +
                                runtime::describe(failure));
    }
    std::rethrow_exception(failure);
}

/// Connects to `port` again and again, serving each connection until it
/// ends; returns once the socket layer refuses a connection.
runtime::Task<void> serveOnPort(RouteRef route, std::string serial, std::int32_t port) {
    for (;;) {
        // Connect to the forwarded port.
        auto connecting = connectTo(route, port);
        auto socket = co_await std::move(connecting);
        if (!socket) co_return;
        auto input = socket->openReadStream();
        auto output = socket->openWriteStream();

        // The phone's hello; a phone that hangs up first gets another try in a second.
        auto reading = readHello(serial, *socket, input);
        auto hello = co_await std::move(reading);
        if (!hello) {
            co_await runtime::delay(retryPause);
            continue;
        }

        // The reply, then the connection in the registry, read until it ends.
        auto answering = answerHello(*hello, *socket, output);
        co_await std::move(answering);
        auto serving = runPhoneConnection(std::move(*hello), *socket, std::move(input), std::move(output),
                                          route->dispatchers, route->xboxEmulator, route->registry);
        co_await std::move(serving);
    }
}

/// One attached device: port query, then connections on that port; a
/// refused connection leads to a new query after a second.
runtime::Task<void> serveDevice(RouteRef route, std::string serial) {
    for (;;) {
        auto querying = getPort(route, serial);
        auto port = co_await std::move(querying);
        if (!port) co_return;
        auto serving = serveOnPort(route, serial, *port);
        co_await std::move(serving);
        co_await runtime::delay(retryPause);
    }
}

runtime::Job connectDevice(const RouteRef& route, const std::string& serial) {
    return route->scope->launch(containing("Android device " + serial, serveDevice(route, serial)));
}

/// Reads the device list for as long as adb reports it; the child is the
/// watcher's own and goes when the watcher ends.
runtime::Task<void> readDeviceList(RouteRef route, std::shared_ptr<runtime::TaskScope> children) {
    auto tracking = runtime::executeCommand(*children, route->selector, route->adbPath, {"track-devices"});
    AdbDeviceTasks devices([route](const std::string& serial) { return connectDevice(route, serial); });
    for (;;) {
        auto reading = readDeviceListMessage(tracking.stream);
        const auto payload = co_await std::move(reading);
        devices.follow(parseDeviceList(payload));
    }
}

runtime::Task<void> watchDevices(RouteRef route) {
    runtime::ScopeHandle children(route->dispatchers.io.executor());
    std::exception_ptr failure;
    try {
        auto reading = readDeviceList(route, children.scope());
        co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await children.close();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

AdbServer::AdbServer(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                     ConnectionRegistry& registry, runtime::SocketSelector& selector,
                     std::shared_ptr<XboxEmulator> xboxEmulator)
    : AdbServer(dispatchers, registry, selector, std::move(xboxEmulator), adbPathBeside(getExecutablePath())) {}

AdbServer::AdbServer(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                     ConnectionRegistry& registry, runtime::SocketSelector& selector,
                     std::shared_ptr<XboxEmulator> xboxEmulator, std::filesystem::path adbPath)
    : scope_(dispatchers.io.executor()),
      route_(std::make_shared<const Route>(
          Route{{dispatchers, registry, selector, std::move(xboxEmulator), scope_.scope()}, adbPath.string()})) {}

std::filesystem::path AdbServer::adbPathBeside(const std::filesystem::path& executable) {
    return executable.parent_path() / "adb" / "adb";
}

void AdbServer::start() { route_->scope->launch(containing("Watching Android devices", watchDevices(route_))); }

runtime::Task<void> AdbServer::close() { co_await scope_.close(); }

const std::string& AdbServer::adbPath() const noexcept { return route_->adbPath; }
