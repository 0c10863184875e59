#include "desktop/usb/iphone/IosServer.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <utility>

#include "CommonLibraries/networking/SocketExceptions.hpp"
#include "common/core/connection/ReadMessage.hpp"
#include "desktop/usb/PhoneHello.hpp"
#include "desktop/usb/UsbPhone.hpp"
#include "desktop/usb/iphone/DeviceTasks.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/Channel.hpp"
#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"

using com::kestrova::common::core::connection::readMessage;
using com::kestrova::common::core::connection::SequenceNumbers;
using com::marvolde::common::networking::isSocketException;

namespace {

using Events = runtime::Channel<usbmuxd_event_t>;

constexpr auto retryPause = std::chrono::seconds(1);

/// The error's kind and message, as far as C++ keeps a trace of it.
void printFailure(const std::string& context, const std::exception_ptr& failure) {
    runtime::printErrorLine(context + ": " + runtime::describeWithType(failure).value_or("unknown error"));
}

/// Serves a tunnel descriptor as a TCP socket, which then owns it; closed here if that fails.
runtime::TcpSocket wrapTunnel(runtime::SocketSelector& selector, int descriptor) {
    try {
        return selector.wrapTcp(descriptor, usb::address(), usb::address());
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

/// A tunnel to the phone app's port on the USB device, or nothing when usbmuxd gives none.
runtime::Task<std::optional<runtime::TcpSocket>> openTunnel(runtime::SocketSelector& selector, std::uint32_t handle) {
    const int descriptor = usbmuxd_connect(handle, usb::phonePort);
    if (descriptor < 0) co_return std::nullopt;
    co_return wrapTunnel(selector, descriptor);
}

}  // namespace

IosServer::IosServer(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                     ConnectionRegistry& registry, runtime::SocketSelector& selector,
                     std::shared_ptr<XboxEmulator> xboxEmulator)
    : scope_(dispatchers.io.executor()),
      context_(std::make_shared<const Context>(
          Context{dispatchers, registry, selector, std::move(xboxEmulator), scope_.scope()})) {}

void IosServer::start() { scope_->launch(subscribe(context_)); }

runtime::Task<void> IosServer::subscribe(std::shared_ptr<const Context> context) {
    Events events;
    // The callback's user data, made before subscribing and freed only after
    // unsubscribing, once libusbmuxd makes no further call with it.
    auto held = std::make_unique<Events>(events);
    usbmuxd_subscription_context_t slot = nullptr;
    const int subscribed = usbmuxd_events_subscribe(&slot, &IosServer::subscriptionCallback, held.get());
    if (subscribed != 0) {
        // No subscription was made, so there is none to end: no iPhone is served.
        runtime::printErrorLine("usbmuxd: cannot watch for iPhones (error " + std::to_string(subscribed) + ")");
        co_await runtime::awaitCancellation();
    }

    DeviceTasks devices([context](DeviceRoute route) {
        return context->scope->launch(deviceTask(context, createSocket(context, route)));
    });
    std::exception_ptr ended;
    try {
        // Events in the order libusbmuxd gave them, until the task is cancelled.
        auto handling = events.stream().collect([&devices](usbmuxd_event_t event) { devices.onEvent(event); });
        co_await std::move(handling);
    } catch (...) {
        ended = std::current_exception();
    }
    // Blocks this thread of the I/O pool until libusbmuxd's thread has ended;
    // the removes it reports meanwhile are left in the channel.
    usbmuxd_events_unsubscribe(slot);
    held.reset();
    if (ended) std::rethrow_exception(ended);
}

void IosServer::subscriptionCallback(const usbmuxd_event_t* event, void* userData) {
    // On libusbmuxd's thread, under its lock: hand the record on and return.
    try {
        static_cast<const Events*>(userData)->send(*event);
    } catch (const std::exception&) {
        printFailure("usbmuxd event lost", std::current_exception());
    }
}

IosServer::SocketFactory IosServer::createSocket(std::shared_ptr<const Context> context, const DeviceRoute& route) {
    if (const auto* usb = std::get_if<UsbRoute>(&route)) {
        return [context, handle = usb->handle] { return connectTunnel(context, handle); };
    }
    return [context, endpoint = std::get<NetworkRoute>(route).endpoint] { return connectNetwork(context, endpoint); };
}

runtime::Task<std::optional<runtime::TcpSocket>> IosServer::connectTunnel(std::shared_ptr<const Context> context,
                                                                         std::uint32_t handle) {
    // usbmuxd_connect blocks its thread until usbmuxd answers: on the blocking-I/O pool.
    auto connecting = runtime::withContext(context->dispatchers.io.executor(), openTunnel(context->selector, handle));
    co_return co_await std::move(connecting);
}

runtime::Task<std::optional<runtime::TcpSocket>> IosServer::connectNetwork(std::shared_ptr<const Context> context,
                                                                          boost::asio::ip::tcp::endpoint endpoint) {
    std::exception_ptr failure;
    try {
        auto connecting = context->selector.connectTcp(endpoint);
        co_return co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    printFailure("iPhone at " + endpoint.address().to_string(), failure);
    if (isSocketException(failure)) co_return std::nullopt;
    std::rethrow_exception(failure);
}

runtime::Task<void> IosServer::deviceTask(std::shared_ptr<const Context> context, SocketFactory factory) {
    for (;;) {
        auto connecting = factory();
        auto socket = co_await std::move(connecting);
        if (socket) {
            auto listening = listenToDevice(context, std::move(*socket));
            co_await std::move(listening);
        }
        co_await runtime::delay(retryPause);
    }
}

runtime::Task<void> IosServer::listenToDevice(std::shared_ptr<const Context> context, runtime::TcpSocket socket) {
    auto input = socket.openReadStream();
    auto output = socket.openWriteStream();

    // The phone's hello; a socket whose hello fails is closed at once.
    std::optional<com::kestrova::common::core::connection::ReceivedMessageWithData> hello;
    std::exception_ptr failure;
    try {
        auto reading = readMessage(input, SequenceNumbers::with);
        hello.emplace(co_await std::move(reading));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        socket.close();
        std::rethrow_exception(failure);
    }

    // The reply, then the connection in the registry, read until it ends.
    auto answering = answerHello(*hello, socket, output);
    co_await std::move(answering);
    auto running = runPhoneConnection(std::move(*hello), std::move(socket), std::move(input), std::move(output),
                                      context->dispatchers, context->xboxEmulator, context->registry);
    co_await std::move(running);
}
