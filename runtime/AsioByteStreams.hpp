#pragma once
/// Byte sources and sinks over an Asio stream socket.
///
///   auto socket = std::make_shared<tcp::socket>(std::move(accepted));
///   runtime::ByteReadStream input(std::make_shared<runtime::AsioByteSource<tcp::socket>>(socket));
///
/// The end of the stream (EOF) reads as 0 bytes; other failures raise the
/// socket layer's error, or `CancellationException` when the reading task was
/// cancelled. Thread-safety: as the underlying Asio object (one strand).

#include <memory>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

#include "runtime/ByteStreams.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/detail/CloseUnwatched.hpp"

namespace runtime {

template <typename Stream>
class AsioByteSource final : public ByteSource {
public:
    explicit AsioByteSource(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    Task<std::size_t> readSome(std::span<std::uint8_t> target) override {
        auto [error, count] = co_await stream_->async_read_some(boost::asio::buffer(target), asTuple);
        if (error == boost::asio::error::eof) co_return 0;
        if (error) co_await raiseWaitError(error);
        co_return count;
    }

    Task<void> waitReadable() override {
        if constexpr (requires(Stream& stream) { stream.async_wait(Stream::wait_read, asTuple); }) {
            auto [error] = co_await stream_->async_wait(Stream::wait_read, asTuple);
            if (error) co_await raiseWaitError(error);
        }
    }

private:
    std::shared_ptr<Stream> stream_;
};

template <typename Stream>
class AsioByteSink final : public ByteSink {
public:
    explicit AsioByteSink(std::shared_ptr<Stream> stream) : stream_(std::move(stream)) {}

    Task<void> writeAll(std::span<const std::uint8_t> bytes) override {
        auto [error, count] = co_await boost::asio::async_write(*stream_, boost::asio::buffer(bytes), asTuple);
        if (error) co_await raiseWaitError(error);
    }

    void close() override {
        boost::system::error_code ignored;
        detail::closeUnwatched(*stream_, ignored);
    }

private:
    std::shared_ptr<Stream> stream_;
};

}  // namespace runtime
