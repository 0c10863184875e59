#pragma once
/// The registry of virtual Xbox 360 controllers: one per live phone
/// connection, fed every state the phone sends.
///
///   class PadEmulator final : public BasicXboxEmulator<PadData> {
///       PadData createController(const std::string& id, const std::shared_ptr<TaskScope>&) override;
///       void updateController(const PadData&, const ControllerState&) override;
///       void removeController(PadData&) override;
///       void closeDriverConnection() override;
///   };
///   emulator->setConnections(registry.connections());    // from now on it follows the registry
///   emulator->onReceive("0a1b2c3d4e5f6071", payload);    // from a connection's read loop
///   emulator->scope()->cancel(); co_await emulator->scope()->join();  // unplugs everything
///
/// `XboxEmulator` is what the rest of the program sees; a back end derives
/// from `BasicXboxEmulator<ControllerData>`, which keeps its per-controller
/// data. A matching pass runs for every registry map the emulator is handed
/// (intermediate maps may be skipped): new ids get a controller first, then
/// departed ids lose theirs. A `createController` that fails is reported on
/// standard error and tried again with the next map. Cancelling `scope()`
/// removes every controller, then closes the driver connection.
///
/// Single owner: a controller is removed exactly once, after it has left the
/// published map and every `updateController` that could still see it has
/// returned; passes and the clean-up run one at a time on the scope's strand.
///
/// Lifetime: cancel and join `scope()` before destroying the emulator.
/// Thread-safety: `onReceive` from any number of threads at once, lock-free
/// and allocation-free; `sendFeedback` from any thread, including threads
/// that belong to no executor; `setConnections` once, before any controller exists.

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "common/core/ControllerState.hpp"
#include "desktop/connection/ConnectionMap.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "desktop/emulator/ControllerMap.hpp"
#include "desktop/emulator/SnapshotCell.hpp"
#include "runtime/ByteBuffer.hpp"
#include "runtime/ObservableValue.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

class XboxEmulator : public std::enable_shared_from_this<XboxEmulator> {
public:
    using Connections = runtime::ReadOnlyObservable<ConnectionMap>;

    virtual ~XboxEmulator() = default;
    XboxEmulator(const XboxEmulator&) = delete;
    XboxEmulator& operator=(const XboxEmulator&) = delete;

    /// Supervising, no parent, on a strand over the I/O pool.
    const std::shared_ptr<runtime::TaskScope>& scope() const noexcept { return scope_; }

    /// Whether the virtual-controller driver can be used.
    virtual bool isAvailable() const { return true; }

    /// Starts following `connections`; called once, by the connection manager,
    /// on an emulator owned by a `std::shared_ptr`, which the following task
    /// shares until it ends.
    void setConnections(Connections connections);

    /// The registry handed to `setConnections`; raises `IllegalStateException`
    /// naming "connectionsFlow" before that.
    const Connections& connectionsFlow() const;

    /// Decodes `data` (a type-1 payload) and applies it to the virtual
    /// controller of `controllerId`. Does nothing when there is none. A payload
    /// shorter than 12 bytes raises `EndOfDataException`; later bytes are left.
    virtual void onReceive(std::string_view controllerId, runtime::ByteBuffer& data) = 0;

    /// Sends `frame` on `connection` and returns at once: the frame replaces
    /// any feedback not yet sent, and one task of the connection's own scope
    /// (started here when none is scheduled) sends the newest frame, on the
    /// connection's executor, until none waits. A burst of notifications
    /// therefore costs one task and one waiting frame per connection. Nothing
    /// is sent once that scope is cancelled. An error of `send` ends the task;
    /// another starts at once when a frame waits, else with the next
    /// notification.
    static void sendFeedback(const std::shared_ptr<PhoneConnection>& connection, runtime::ByteBuffer frame);

protected:
    /// Starts the clean-up task, which waits for the cancellation of `scope()`.
    explicit XboxEmulator(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers);

    const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers() const noexcept { return dispatchers_; }

    /// Releases the driver connection; called once, last in the clean-up.
    virtual void closeDriverConnection() = 0;

    /// One matching pass for `connections`; runs on the scope's strand, never waits.
    virtual void match(const ConnectionMap& connections) = 0;
    /// Removes every controller; the clean-up's first step.
    virtual void removeEveryController() = 0;

    /// Prints why the controller of `controllerId` could not be plugged in.
    static void reportCreateFailure(const std::string& controllerId, const std::exception_ptr& error);

private:
    static runtime::Task<void> followRegistry(std::shared_ptr<XboxEmulator> self, Connections connections);
    runtime::Task<void> cleanUpOnCancellation();

    const com::marvolde::common::utils::AppCoroutineDispatchers dispatchers_;
    const std::shared_ptr<runtime::TaskScope> scope_;
    std::optional<Connections> connectionsFlow_;
    bool cleanedUp_ = false;  // only touched on the scope's strand
};

template <typename ControllerData>
class BasicXboxEmulator : public XboxEmulator {
public:
    /// One virtual controller: the back end's data and the scope made for it
    /// (cancelled when the controller is removed).
    struct Controller {
        ControllerData data;
        std::shared_ptr<runtime::TaskScope> scope;

        bool operator==(const Controller&) const = default;
        std::string toString() const {
            return "Controller(data=" + data.toString() + ", scope=" + scope->toString() + ")";
        }
    };

    void onReceive(std::string_view controllerId, runtime::ByteBuffer& data) final {
        auto controllers = controllers_.read();
        const Controller* controller = controllers->find(controllerId);
        if (!controller) return;
        auto state = com::kestrova::common::core::ControllerState::deserialize(data);
        updateController(controller->data, state);
    }

protected:
    using XboxEmulator::XboxEmulator;

    /// Plugs in one virtual controller; may raise an error with a message.
    virtual ControllerData createController(const std::string& controllerId,
                                            const std::shared_ptr<runtime::TaskScope>& scope) = 0;
    /// Submits one state; called from many threads at once, also for one controller.
    virtual void updateController(const ControllerData& data,
                                  const com::kestrova::common::core::ControllerState& state) = 0;
    /// Unplugs and frees one virtual controller; no update of it is running or will run.
    virtual void removeController(ControllerData& data) = 0;

    /// Whether states for `controllerId` reach a virtual controller now.
    bool hasController(std::string_view controllerId) const {
        return controllers_.read()->find(controllerId) != nullptr;
    }

private:
    using Map = ControllerMap<Controller>;

    void match(const ConnectionMap& connections) final {
        const Map& previous = controllers_.current();
        auto next = std::make_unique<Map>();
        std::vector<bool> kept(previous.entries().size(), false);
        for (const auto& entry : connections) {
            if (auto index = previous.indexOf(entry.controllerId)) {
                kept[*index] = true;
                next->append(entry.controllerId, previous.entries()[*index].controller);
            } else if (auto created = create(entry.controllerId)) {
                next->append(entry.controllerId, std::move(created));
            }
        }
        std::vector<std::shared_ptr<Controller>> departed;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (!kept[i]) departed.push_back(previous.entries()[i].controller);
        }
        replaceAndRemove(std::move(next), departed);
    }

    void removeEveryController() final {
        std::vector<std::shared_ptr<Controller>> all;
        for (const auto& entry : controllers_.current().entries()) all.push_back(entry.controller);
        replaceAndRemove(std::make_unique<Map>(), all);
    }

    std::shared_ptr<Controller> create(const std::string& controllerId) {
        auto scope = runtime::TaskScope::create(dispatchers().io.executor());
        try {
            return std::make_shared<Controller>(Controller{createController(controllerId, scope), scope});
        } catch (...) {
            scope->cancel();
            reportCreateFailure(controllerId, std::current_exception());
            return nullptr;
        }
    }

    /// Publishes `next`; once no reader can still hold a departed controller, removes each.
    void replaceAndRemove(std::unique_ptr<Map> next, const std::vector<std::shared_ptr<Controller>>& departed) {
        controllers_.publish(std::move(next));
        for (const auto& controller : departed) {
            removeController(controller->data);
            controller->scope->cancel();
        }
    }

    SnapshotCell<Map> controllers_{std::make_unique<Map>()};
};
