#include "runtime/DatagramReceivers.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/DatagramBatch.hpp"
#include "runtime/ReadinessLoop.hpp"
#include "platform/posix/UniqueFd.hpp"
#include "runtime/SystemError.hpp"

namespace runtime {

namespace {

/// Datagrams per system call.
constexpr std::size_t batchCapacity = 64;
/// Bytes kept of each datagram: a controller state takes 19.
constexpr std::size_t slotSize = 64;
/// Batches one socket takes in a row before the other readable sockets get their turn.
constexpr int batchesPerTurn = 4;

std::exception_ptr closedByOwner() {
    return std::make_exception_ptr(boost::system::system_error(boost::asio::error::operation_aborted));
}

}  // namespace

struct DatagramReceivers::Thread {
    explicit Thread(std::size_t index) : loop("receive " + std::to_string(index)) {}

    DatagramBatch batch{batchCapacity, slotSize};
    std::atomic<std::size_t> sockets{0};
    /// The sockets receiving here; touched on the loop's thread only.
    std::unordered_map<DatagramSocket::Channel*, std::shared_ptr<DatagramSocket::Channel>> receiving;
    ReadinessLoop loop;  // last: its thread stops before the rest goes
};

/// One socket and, once it receives, its handler; shared by its handle and its receive thread.
class DatagramSocket::Channel final : public ReadinessLoop::Reader, public std::enable_shared_from_this<Channel> {
public:
    Channel(kestrova::platform::UniqueFd socket, std::uint16_t port, DatagramReceivers& receivers)
        : socket_(std::move(socket)), port_(port), receivers_(receivers) {}

    std::uint16_t port() const noexcept { return port_; }

    void receive(std::shared_ptr<DatagramHandler> handler) {
        // Written before the state says so: `close` reads them once it sees `receiving`.
        handler_ = std::move(handler);
        thread_ = &receivers_.leastBusy();
        auto expected = State::bound;
        if (!state_.compare_exchange_strong(expected, State::receiving)) {
            std::exchange(handler_, nullptr)->onStopped(closedByOwner());
            return;
        }
        thread_->sockets.fetch_add(1);
        thread_->loop.execute([self = shared_from_this()] { self->start(); });
    }

    void close() {
        switch (state_.exchange(State::closed)) {
            case State::bound:  // never handed over: nobody else has the descriptor
                socket_.reset();
                break;
            case State::receiving:
                thread_->loop.execute([self = shared_from_this()] { self->stop(closedByOwner()); });
                break;
            case State::closed:
                break;
        }
    }

    void onReadable() noexcept override {
        auto& batch = thread_->batch;
        try {
            for (int turn = 0; turn < batchesPerTurn; ++turn) {
                const auto count = batch.receive(socket_.get());
                for (std::size_t i = 0; i < count; ++i) handler_->onDatagram(batch.datagram(i), batch.sender(i));
                if (count < batch.capacity()) return;  // the socket would block now
            }
        } catch (...) {
            stop(std::current_exception());
        }
    }

    /// On the receive thread, when the receivers go: no handler call any more.
    void abandon() {
        ended_ = true;
        thread_->loop.unwatch(socket_.get());
        socket_.reset();
        handler_.reset();
    }

private:
    enum class State { bound, receiving, closed };

    // On the receive thread. A `close` may have overtaken the start: its stop
    // command then ran first, or the state tells.
    void start() {
        if (ended_) return;
        if (state_.load() == State::closed) return stop(closedByOwner());
        try {
            thread_->loop.watch(socket_.get(), *this);
        } catch (...) {
            return stop(std::current_exception());
        }
        thread_->receiving.emplace(this, shared_from_this());
    }

    // On the receive thread; the first call ends receiving, later ones do nothing.
    void stop(std::exception_ptr reason) {
        if (ended_) return;
        ended_ = true;
        auto self = shared_from_this();  // the table below may hold the last other reference
        thread_->loop.unwatch(socket_.get());
        socket_.reset();
        thread_->receiving.erase(this);
        thread_->sockets.fetch_sub(1);
        std::exchange(handler_, nullptr)->onStopped(std::move(reason));
    }

    kestrova::platform::UniqueFd socket_;
    const std::uint16_t port_;
    DatagramReceivers& receivers_;
    std::atomic<State> state_{State::bound};
    std::shared_ptr<DatagramHandler> handler_;
    DatagramReceivers::Thread* thread_ = nullptr;
    bool ended_ = false;  // the receive thread's
};

DatagramSocket::~DatagramSocket() { close(); }

std::uint16_t DatagramSocket::localPort() const noexcept { return channel_->port(); }

void DatagramSocket::receive(std::shared_ptr<DatagramHandler> handler) { channel_->receive(std::move(handler)); }

void DatagramSocket::close() {
    if (channel_) channel_->close();
}

DatagramReceivers::DatagramReceivers(std::size_t threadCount) {
    for (std::size_t i = 0; i < std::max<std::size_t>(threadCount, 1); ++i) {
        threads_.push_back(std::make_unique<Thread>(i));
    }
}

DatagramReceivers::~DatagramReceivers() {
    for (auto& thread : threads_) {
        thread->loop.execute([&thread = *thread] {
            for (auto& [channel, owner] : thread.receiving) channel->abandon();
            thread.receiving.clear();
        });
    }
}

DatagramSocket DatagramReceivers::bind(const boost::asio::ip::udp::endpoint& endpoint) {
    kestrova::platform::UniqueFd socket(::socket(endpoint.protocol().family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) throwLastError("socket");
    if (::bind(socket.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) throwLastError("bind");
    boost::asio::ip::udp::endpoint bound;
    auto length = static_cast<socklen_t>(bound.capacity());
    if (::getsockname(socket.get(), bound.data(), &length) != 0) throwLastError("getsockname");
    bound.resize(length);
    return DatagramSocket(std::make_shared<DatagramSocket::Channel>(std::move(socket), bound.port(), *this));
}

DatagramReceivers::Thread& DatagramReceivers::leastBusy() {
    return **std::min_element(threads_.begin(), threads_.end(), [](const auto& a, const auto& b) {
        return a->sockets.load() < b->sockets.load();
    });
}

}  // namespace runtime
