#pragma once
/// The iPhone route: usbmuxd's devices, reached through libusbmuxd, each
/// served by one device task that connects to the phone app on port 64384
/// (through a usbmuxd tunnel for a USB device, directly for a network
/// device), answers its hello and runs its `TcpPhoneConnection`.
///
///   IosServer server(dispatchers, registry, selector, emulator);
///   server.start();                      // subscribes to usbmuxd's device events
///   ...
///   co_await server.scope().close();     // unsubscribes; every connection of the route has ended
///
/// A device task tries once a second while the phone app does not answer,
/// and one second after a connection has ended; an error that it does not
/// expect (a first frame that is no hello, a stream cut during the hello)
/// ends that device's task only, and its socket is closed at once. libusbmuxd
/// is reached at USBMUXD_SOCKET_ADDRESS when that is set.
///
/// Lifetime: `registry` and `selector` outlive the server; close `scope()`
/// before destroying it. Thread-safety: `start` once; libusbmuxd's callbacks
/// come on its own threads and only hand their events on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#include <usbmuxd.h>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/usb/UsbRouteContext.hpp"
#include "desktop/usb/iphone/DeviceRoute.hpp"
#include "runtime/ScopeHandle.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"

class IosServer {
public:
    IosServer(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers, ConnectionRegistry& registry,
              runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator);
    IosServer(const IosServer&) = delete;
    IosServer& operator=(const IosServer&) = delete;

    /// Supervising, no parent, on the I/O pool: the subscription task and every device task.
    runtime::ScopeHandle& scope() noexcept { return scope_; }

    /// Starts the subscription task in `scope()` and returns at once.
    void start();

private:
    using Context = UsbRouteContext;
    using SocketFactory = std::function<runtime::Task<std::optional<runtime::TcpSocket>>()>;

    static runtime::Task<void> subscribe(std::shared_ptr<const Context> context);
    /// libusbmuxd's callback: hands the event to the subscription task, never waits, lets nothing escape.
    static void subscriptionCallback(const usbmuxd_event_t* event, void* userData);
    static SocketFactory createSocket(std::shared_ptr<const Context> context, const DeviceRoute& route);
    static runtime::Task<std::optional<runtime::TcpSocket>> connectTunnel(std::shared_ptr<const Context> context,
                                                                         std::uint32_t handle);
    static runtime::Task<std::optional<runtime::TcpSocket>> connectNetwork(std::shared_ptr<const Context> context,
                                                                          boost::asio::ip::tcp::endpoint endpoint);
    static runtime::Task<void> deviceTask(std::shared_ptr<const Context> context, SocketFactory factory);
    static runtime::Task<void> listenToDevice(std::shared_ptr<const Context> context, runtime::TcpSocket socket);

    runtime::ScopeHandle scope_;
    const std::shared_ptr<const Context> context_;
};
