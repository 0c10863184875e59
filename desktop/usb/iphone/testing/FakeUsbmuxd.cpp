/*
 * Runs a loopback TCP server that speaks the usbmuxd plist protocol for tests. The public
 * FakeUsbmuxd forwards each call to a Daemon, which owns a single-threaded io_context running on
 * its own thread. In that context, accept spawns a serve coroutine per connection, and serve reads
 * framed requests. A Listen records the connection as a listener, and a successful Connect turns
 * the connection into a byte relay to the device's phone endpoint. attach, detach and pair post
 * onto that thread and broadcast encoded messages, so socket reads and writes happen there while
 * the device map, listener list and counters are shared with caller threads under one mutex.
 */
#include "desktop/usb/iphone/testing/FakeUsbmuxd.hpp"

#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <plist/plist.h>

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completion token that returns the error code in a tuple instead of throwing, so each accept,
// read or write failure is checked inline and ends only its own coroutine.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);

// Header words: version 1 and message type 8 mark an XML plist frame; the header is four 32-bit
// words, 16 bytes.
constexpr std::uint32_t plistVersion = 1;
constexpr std::uint32_t plistMessage = 8;
constexpr std::size_t headerSize = 16;
/// Larger requests are not usbmuxd's: the connection is dropped.
constexpr std::uint32_t maxMessageSize = 1 << 20;

// Values sent as the "Number" of a "Result" reply.
enum Result : std::uint64_t { ok = 0, badCommand = 1, badDevice = 2, connectionRefused = 3 };

// Lets Plist own a plist root so it is freed with plist_free on every early return.
struct PlistDeleter {
    void operator()(plist_t plist) const { plist_free(plist); }
};
using Plist = std::unique_ptr<void, PlistDeleter>;

// Returns an empty string when the key is absent or not a string node; the library's copy is freed
// once it has been copied into the std::string.
std::string stringItem(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string text = value != nullptr ? value : "";
    free(value);
    return text;
}

// Returns 0 when the key is absent or not an integer node, so a Connect without DeviceID looks up
// device 0.
std::uint64_t uintItem(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    std::uint64_t value = 0;
    if (node != nullptr && plist_get_node_type(node) == PLIST_UINT) plist_get_uint_val(node, &value);
    return value;
}

// Every message the daemon sends is a dictionary whose MessageType names it.
Plist messageOf(const char* type) {
    Plist message(plist_new_dict());
    plist_dict_set_item(message.get(), "MessageType", plist_new_string(type));
    return message;
}

/// Header and XML body as one buffer, so that each message is one write.
std::vector<std::uint8_t> encode(const Plist& message, std::uint32_t tag) {
    char* xml = nullptr;
    std::uint32_t xmlLength = 0;
    // The XML is built first because the header's first word is the total length, header included:
    // a 300-byte body gives 316.
    plist_to_xml(message.get(), &xml, &xmlLength);
    // Words are copied in host byte order with memcpy, the same way serve reads a request header.
    const std::array<std::uint32_t, 4> header{static_cast<std::uint32_t>(headerSize + xmlLength), plistVersion,
                                              plistMessage, tag};
    std::vector<std::uint8_t> bytes(headerSize + xmlLength);
    std::memcpy(bytes.data(), header.data(), headerSize);
    std::memcpy(bytes.data() + headerSize, xml, xmlLength);
    plist_to_xml_free(xml);
    return bytes;
}

// Carries the request's tag so the client can match the answer to what it sent.
std::vector<std::uint8_t> result(std::uint32_t tag, std::uint64_t number) {
    auto message = messageOf("Result");
    plist_dict_set_item(message.get(), "Number", plist_new_uint(number));
    return encode(message, tag);
}

// An unsolicited announcement, hence tag 0; DeviceID appears both at the top level and inside
// Properties.
std::vector<std::uint8_t> attached(const FakeUsbmuxd::Device& device) {
    auto message = messageOf("Attached");
    plist_dict_set_item(message.get(), "DeviceID", plist_new_uint(device.deviceId));
    plist_t properties = plist_new_dict();
    using Connection = FakeUsbmuxd::Device::Connection;
    // Any value other than usb and network, that is unknown, is sent as "Bluetooth".
    const char* type = device.connection == Connection::usb       ? "USB"
                       : device.connection == Connection::network ? "Network"
                                                                  : "Bluetooth";
    plist_dict_set_item(properties, "ConnectionType", plist_new_string(type));
    plist_dict_set_item(properties, "DeviceID", plist_new_uint(device.deviceId));
    plist_dict_set_item(properties, "ProductID", plist_new_uint(0x12a8));
    plist_dict_set_item(properties, "SerialNumber", plist_new_string(device.udid.c_str()));
    // An empty address leaves the key out rather than sending empty data.
    if (!device.networkAddress.empty()) {
        plist_dict_set_item(properties, "NetworkAddress",
                            plist_new_data(reinterpret_cast<const char*>(device.networkAddress.data()),
                                           device.networkAddress.size()));
    }
    // The message dictionary takes ownership of properties, so both are freed together.
    plist_dict_set_item(message.get(), "Properties", properties);
    return encode(message, 0);
}

// Builds Detached or Paired, which carry only the device id.
std::vector<std::uint8_t> aboutDevice(const char* type, std::uint32_t deviceId) {
    auto message = messageOf(type);
    plist_dict_set_item(message.get(), "DeviceID", plist_new_uint(deviceId));
    return encode(message, 0);
}

}  // namespace

class FakeUsbmuxd::Daemon {
public:
    // Port 0 lets the system choose a free port, read back through port(). The accept coroutine is
    // queued before the thread starts run, and the work guard keeps run from returning while
    // nothing is pending.
    Daemon() {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen();
        asio::co_spawn(context_, accept(), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }

    // Releasing the guard and stopping the context make run return so join does not block; pending
    // coroutines are not resumed.
    ~Daemon() {
        work_.reset();
        context_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // Posted so the map update and broadcast run on the daemon thread, in call order with detach
    // and pair. Since listen runs on that thread too, a new listener gets this device either from
    // the broadcast or from its replay. Attaching an id again replaces its record.
    void attach(Device device) {
        asio::post(context_, [this, device = std::move(device)] {
            const auto message = attached(device);
            {
                std::lock_guard lock(mutex_);
                devices_[device.deviceId] = device;
            }
            broadcast(message);
        });
    }

    // Snapshots the Listen count for listensBeforeLastDetach, which lets a caller tell listens
    // made after this detach from earlier ones. An unknown id is still broadcast as Detached.
    void detach(std::uint32_t deviceId) {
        asio::post(context_, [this, deviceId] {
            {
                std::lock_guard lock(mutex_);
                devices_.erase(deviceId);
                listensBeforeLastDetach_ = listensReceived_;
            }
            broadcast(aboutDevice("Detached", deviceId));
        });
    }

    // devices_ is neither checked nor changed; the id is broadcast as given.
    void pair(std::uint32_t deviceId) {
        asio::post(context_, [this, deviceId] { broadcast(aboutDevice("Paired", deviceId)); });
    }

    // Each getter takes the lock and returns a copy, so the test thread can read while the daemon
    // thread updates.
    std::size_t listenerCount() const {
        std::lock_guard lock(mutex_);
        return listeners_.size();
    }

    std::size_t listensReceived() const {
        std::lock_guard lock(mutex_);
        return listensReceived_;
    }

    std::optional<std::size_t> listensBeforeLastDetach() const {
        std::lock_guard lock(mutex_);
        return listensBeforeLastDetach_;
    }

    std::vector<ConnectRequest> connectRequests() const {
        std::lock_guard lock(mutex_);
        return connects_;
    }

    std::size_t openTunnelCount() const {
        std::lock_guard lock(mutex_);
        return openTunnels_;
    }

private:
    using Socket = std::shared_ptr<tcp::socket>;

    // Each connection gets its own coroutine and a shared socket, so listeners_ and a relay can
    // hold it beyond the accept loop.
    asio::awaitable<void> accept() {
        for (;;) {
            auto [error, socket] = co_await acceptor_.async_accept(nothrow);
            if (error) co_return;
            asio::co_spawn(context_, serve(std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
        }
    }

    /// Writes on the daemon's thread only, each message whole.
    static void send(tcp::socket& socket, const std::vector<std::uint8_t>& message) {
        // Synchronous write on the daemon thread: the whole buffer goes out before anything else
        // runs, so two messages never interleave on one socket. Errors are ignored; the
        // connection's own read notices a closed peer.
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(message), ignored);
    }

    // Copies the list under the lock and writes without it, so a slow socket never holds the mutex
    // the getters need.
    void broadcast(const std::vector<std::uint8_t>& message) {
        std::vector<Socket> listeners;
        {
            std::lock_guard lock(mutex_);
            listeners = listeners_;
        }
        for (const auto& listener : listeners) send(*listener, message);
    }

    asio::awaitable<void> serve(Socket client) {
        for (;;) {
            // One request: the header, then its plist.
            std::array<std::uint32_t, 4> header{};
            auto [headerError, headerRead] = co_await asio::async_read(*client, asio::buffer(header), nothrow);
            // The length word includes the header, so anything below 16 would give a negative body
            // size; anything above 1 MiB also ends the connection.
            if (headerError || header[0] < headerSize || header[0] > maxMessageSize) break;
            // Example: a length of 316 reads 300 bytes of XML.
            std::vector<char> body(header[0] - headerSize);
            auto [bodyError, bodyRead] = co_await asio::async_read(*client, asio::buffer(body), nothrow);
            if (bodyError) break;
            plist_t parsed = nullptr;
            // A body that fails to parse leaves parsed null and the connection is closed.
            plist_from_xml(body.data(), static_cast<std::uint32_t>(body.size()), &parsed);
            const Plist request(parsed);
            const std::uint32_t tag = header[3];
            if (!request) break;

            const auto type = stringItem(request.get(), "MessageType");
            // After a Listen the loop keeps reading requests on the same connection.
            if (type == "Listen") {
                listen(client, tag);
            } else if (type == "Connect") {
                // After a tunnel both sockets are closed, so the coroutine returns instead of
                // reading more requests.
                auto tunnelled = co_await connect(client, tag, request.get());
                if (tunnelled) co_return;
            } else {
                // Any other MessageType, a missing one included, gets badCommand and the loop
                // continues.
                send(*client, result(tag, badCommand));
            }
        }
        // Reached on every break; erase does nothing for a connection that never sent Listen.
        std::lock_guard lock(mutex_);
        std::erase(listeners_, client);
    }

    // The ok Result goes out before any Attached. The client joins listeners_ in the same locked
    // step that snapshots devices_, and on this single thread no attach falls between them.
    // Devices replay in ascending id order from the map.
    void listen(const Socket& client, std::uint32_t tag) {
        send(*client, result(tag, ok));
        std::vector<Device> devices;
        {
            std::lock_guard lock(mutex_);
            listeners_.push_back(client);
            ++listensReceived_;
            for (const auto& [id, device] : devices_) devices.push_back(device);
        }
        for (const auto& device : devices) send(*client, attached(device));
    }

    /// Answers a "Connect"; true when the connection has become a tunnel (and has ended).
    asio::awaitable<bool> connect(Socket client, std::uint32_t tag, plist_t request) {
        // A missing DeviceID reads as 0.
        const auto deviceId = static_cast<std::uint32_t>(uintItem(request, "DeviceID"));
        std::optional<Device> device;
        {
            std::lock_guard lock(mutex_);
            // Every Connect is recorded, failing ones too, with PortNumber exactly as sent.
            connects_.push_back({deviceId, uintItem(request, "PortNumber"), std::chrono::steady_clock::now()});
            if (auto found = devices_.find(deviceId); found != devices_.end()) device = found->second;
        }
        // An unknown id gives badDevice (2); a device without a phone endpoint, or whose endpoint
        // refuses, gives connectionRefused (3). In all three cases the client connection stays
        // open for further requests.
        if (!device) {
            send(*client, result(tag, badDevice));
            co_return false;
        }
        if (!device->phone) {
            send(*client, result(tag, connectionRefused));
            co_return false;
        }
        auto phone = std::make_shared<tcp::socket>(context_);
        // Awaited, so other connections are still served while the phone connect is pending.
        auto [error] = co_await phone->async_connect(*device->phone, nothrow);
        if (error) {
            send(*client, result(tag, connectionRefused));
            co_return false;
        }
        // ok goes out only once the phone side is connected, so the client's next bytes go
        // straight into the relay.
        send(*client, result(tag, ok));
        co_await relay(client, phone);
        co_return true;
    }

    // Counts the tunnel while it runs; the || operator completes when either pump ends and cancels
    // the other, then both sockets are closed so each peer sees the end.
    asio::awaitable<void> relay(Socket client, Socket phone) {
        {
            std::lock_guard lock(mutex_);
            ++openTunnels_;
        }
        co_await (pump(client, phone) || pump(phone, client));
        boost::system::error_code ignored;
        client->close(ignored);
        phone->close(ignored);
        std::lock_guard lock(mutex_);
        --openTunnels_;
    }

    // Copies in 4096-byte chunks, writing each chunk in full before reading again; any read error,
    // end of stream included, or write error ends the pump.
    static asio::awaitable<void> pump(Socket from, Socket to) {
        std::array<char, 4096> buffer{};
        for (;;) {
            auto [readError, count] = co_await from->async_read_some(asio::buffer(buffer), nothrow);
            if (readError) co_return;
            auto [writeError, written] = co_await asio::async_write(*to, asio::buffer(buffer, count), nothrow);
            if (writeError) co_return;
        }
    }

    // The context goes last: frames it destroys still hold sockets of it.
    asio::io_context context_{1};
    // Keeps run going even if the accept loop ends, so posted attach, detach and pair handlers
    // still run.
    asio::executor_work_guard<asio::io_context::executor_type> work_{context_.get_executor()};
    tcp::acceptor acceptor_{context_};
    // Guards the maps, lists and counters below that the getters read.
    mutable std::mutex mutex_;
    std::map<std::uint32_t, Device> devices_;
    std::vector<Socket> listeners_;
    std::size_t listensReceived_ = 0;
    // Empty until the first detach.
    std::optional<std::size_t> listensBeforeLastDetach_;
    std::vector<ConnectRequest> connects_;
    std::size_t openTunnels_ = 0;
    std::thread thread_;
};

// The port is bound inside Daemon's constructor, so socketAddress is valid as soon as this
// returns.
FakeUsbmuxd::FakeUsbmuxd() : daemon_(std::make_shared<Daemon>()) {}

FakeUsbmuxd::~FakeUsbmuxd() = default;

// Always IPv4 loopback with the bound port.
std::string FakeUsbmuxd::socketAddress() const { return "127.0.0.1:" + std::to_string(daemon_->port()); }

void FakeUsbmuxd::attach(Device device) { daemon_->attach(std::move(device)); }

void FakeUsbmuxd::detach(std::uint32_t deviceId) { daemon_->detach(deviceId); }

void FakeUsbmuxd::pair(std::uint32_t deviceId) { daemon_->pair(deviceId); }

std::size_t FakeUsbmuxd::listenerCount() const { return daemon_->listenerCount(); }

std::size_t FakeUsbmuxd::listensReceived() const { return daemon_->listensReceived(); }

std::optional<std::size_t> FakeUsbmuxd::listensBeforeLastDetach() const { return daemon_->listensBeforeLastDetach(); }

std::vector<FakeUsbmuxd::ConnectRequest> FakeUsbmuxd::connectRequests() const { return daemon_->connectRequests(); }

std::size_t FakeUsbmuxd::openTunnelCount() const { return daemon_->openTunnelCount(); }

// USB devices carry no network address.
FakeUsbmuxd::Device FakeUsbmuxd::usbDevice(std::uint32_t deviceId, std::string udid,
                                           std::optional<tcp::endpoint> phone) {
    return {deviceId, std::move(udid), Device::Connection::usb, {}, phone};
}

FakeUsbmuxd::Device FakeUsbmuxd::networkDevice(std::uint32_t deviceId, std::string udid,
                                               std::vector<std::uint8_t> networkAddress) {
    // Network devices get no phone endpoint, so a Connect to them is refused.
    return {deviceId, std::move(udid), Device::Connection::network, std::move(networkAddress), std::nullopt};
}

// IPv4: length 16, family 2, big-endian port, four address bytes, then zeros up to 16. Example:
// port 5555 is 0x15B3, giving 16, 2, 0x15, 0xB3.
std::vector<std::uint8_t> FakeUsbmuxd::bsdAddress(const tcp::endpoint& endpoint) {
    const auto port = endpoint.port();
    if (endpoint.address().is_v4()) {
        std::vector<std::uint8_t> bytes{16, 2, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)};
        const auto address = endpoint.address().to_v4().to_bytes();
        bytes.insert(bytes.end(), address.begin(), address.end());
        bytes.resize(16, 0);
        return bytes;
    }
    const auto v6 = endpoint.address().to_v6();
    // IPv6: length 28, family 30, big-endian port, four zero flow-info bytes, the 16 address
    // bytes, then the 4-byte scope id, 28 bytes in all.
    std::vector<std::uint8_t> bytes{28, 30, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                    0, 0, 0, 0};
    const auto address = v6.to_bytes();
    bytes.insert(bytes.end(), address.begin(), address.end());
    // The scope id as the host stores it, as in the system's own IPv6 address.
    const auto scope = static_cast<std::uint32_t>(v6.scope_id());
    bytes.resize(bytes.size() + sizeof scope);
    std::memcpy(bytes.data() + bytes.size() - sizeof scope, &scope, sizeof scope);
    return bytes;
}
