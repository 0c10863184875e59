#include "desktop/emulator/XboxEmulator.hpp"

#include <boost/asio/strand.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"

XboxEmulator::XboxEmulator(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers)
    : dispatchers_(dispatchers),
      scope_(runtime::TaskScope::create(boost::asio::make_strand(dispatchers.io.executor()))) {
    scope_->launch(cleanUpOnCancellation());
}

void XboxEmulator::setConnections(Connections connections) {
    connectionsFlow_ = connections;
    scope_->launch(followRegistry(shared_from_this(), std::move(connections)));
}

const XboxEmulator::Connections& XboxEmulator::connectionsFlow() const {
    if (!connectionsFlow_) throw runtime::IllegalStateException("connectionsFlow has not been set");
    return *connectionsFlow_;
}

namespace {

/// The connection's one feedback sender: sends the newest frame until none waits.
runtime::Task<void> sendNewest(std::shared_ptr<PhoneConnection> connection) {
    try {
        for (;;) {
            auto frame = connection->feedback().take();
            if (!frame) co_return;
            auto sending = connection->send(std::move(*frame));
            co_await std::move(sending);
        }
    } catch (...) {
        // The error still ends this sender, but a frame put while its send
        // failed found a sender scheduled and must not be left without one.
        if (connection->feedback().release()) connection->scope()->launch(sendNewest(connection));
        throw;
    }
}

}  // namespace

void XboxEmulator::sendFeedback(const std::shared_ptr<PhoneConnection>& connection, runtime::ByteBuffer frame) {
    // A notification only stores its frame: the scheduled sender takes the newest when it runs.
    if (connection->feedback().put(std::move(frame))) connection->scope()->launch(sendNewest(connection));
}

void XboxEmulator::reportCreateFailure(const std::string& controllerId, const std::exception_ptr& error) {
    runtime::printErrorLine("Could not plug in the virtual controller of " + controllerId + ": " +
                            runtime::describe(error));
}

runtime::Task<void> XboxEmulator::followRegistry(std::shared_ptr<XboxEmulator> self, Connections connections) {
    auto pass = [&self](const ConnectionMap& map) {
        // A map delivered in the same turn as the cancellation must not plug
        // in controllers that the clean-up has no longer a chance to remove.
        if (!self->cleanedUp_) self->match(map);
    };
    auto observing = connections.observe(pass);
    co_await std::move(observing);
}

runtime::Task<void> XboxEmulator::cleanUpOnCancellation() {
    try {
        co_await runtime::awaitCancellation();
    } catch (const runtime::CancellationException&) {
        cleanedUp_ = true;
        removeEveryController();
        closeDriverConnection();
        throw;
    }
}
