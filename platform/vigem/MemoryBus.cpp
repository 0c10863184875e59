// The in-memory bus: the C functions of Vigem.hpp over plain records, plus the
// controls of MemoryBus.hpp.

#include "platform/vigem/MemoryBus.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

using namespace kestrova::platform::vigem;
using memory_bus::Call;
using memory_bus::Operation;

// Client handle. connected is set by vigem_connect and cleared by vigem_disconnect, and
// vigem_target_add requires it.
struct VigemClient {
    bool connected = false;
};

// Target handle. client and added are set by a successful vigem_target_add, and callback and
// userData by registration.
struct VigemTarget {
    VigemClient* client = nullptr;
    bool added = false;
    VigemX360NotificationCallback callback = nullptr;
    void* userData = nullptr;
    /// Callbacks running right now; removal waits for them.
    int inFlight = 0;
};

namespace {

// One notification to deliver. The flood template keeps a null target, which nextDeliveries fills
// in for each target.
struct Notification {
    VigemTarget* target = nullptr;
    std::uint8_t largeMotor = 0;
    std::uint8_t smallMotor = 0;
    std::uint8_t ledNumber = 0;
};

// What the bus thread needs to make one callback. It is copied under the lock, so the callback can
// run unlocked even if the target's registration changes meanwhile.
struct Delivery {
    Notification notification;
    VigemClient* client;
    VigemX360NotificationCallback callback;
    void* userData;
};

// Process-wide bus state guarded by mutex_, plus the thread that delivers notifications. changed_
// wakes that thread and also callers waiting in drain or waitIdle.
class Bus {
public:
    // thread_ is declared last, so every other member is constructed before deliverLoop starts
    // using it.
    Bus() : thread_([this] { deliverLoop(); }) {}

    // stopping_ is set under the lock so that deliverLoop's wait sees it. The loop then returns
    // without handling what is still queued.
    ~Bus() {
        {
            std::lock_guard lock{mutex_};
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The C functions hold this lock through their whole check-and-update and hand it to finish,
    // which releases it.
    std::unique_lock<std::mutex> lock() { return std::unique_lock{mutex_}; }

    /// The code the test chose for this operation, if any.
    std::optional<VigemResult> failure(Operation operation) const {
        const auto found = failures_.find(operation);
        return found == failures_.end() ? std::nullopt : std::optional{found->second};
    }

    /// Records the call and runs the hook outside the lock.
    VigemResult finish(std::unique_lock<std::mutex>& lock, const Call& call) {
        calls_.push_back(call);
        // The hook is copied while locked and called after unlocking, so it may call into the bus
        // itself without deadlocking on the non-recursive mutex.
        const auto hook = hook_;
        lock.unlock();
        if (hook) hook(call);
        return call.result;
    }

    // Lets callers check a pointer against the allocated handles before dereferencing it.
    bool live(VigemClient* client) const { return clients_.contains(client); }
    bool live(VigemTarget* target) const { return targets_.contains(target); }
    // True inside a callback, since callbacks run only on the delivery thread.
    bool onBusThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    void waitIdle(std::unique_lock<std::mutex>& lock, VigemTarget* target) {
        // Waits with the lock released until no callback for the target is running. deliverLoop
        // notifies changed_ after each batch.
        changed_.wait(lock, [&] { return target->inFlight == 0; });
    }

    // insert returns the stored pointer, which equals the one passed in.
    VigemClient* track(VigemClient* client) { return *clients_.insert(client).first; }
    VigemTarget* track(VigemTarget* target) { return *targets_.insert(target).first; }
    void untrack(VigemClient* client) { clients_.erase(client); }
    void untrack(VigemTarget* target) { targets_.erase(target); }

    // Clients and targets stay tracked, so handles remain valid across a reset.
    void reset() {
        std::lock_guard lock{mutex_};
        calls_.clear();
        failures_.clear();
        hook_ = nullptr;
        flood_.reset();
    }

    void failWith(Operation operation, VigemResult result) {
        std::lock_guard lock{mutex_};
        failures_[operation] = result;
    }

    std::vector<Call> calls(std::optional<Operation> only) {
        std::lock_guard lock{mutex_};
        std::vector<Call> selected;
        std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(selected),
                     [&](const Call& call) { return !only || call.operation == *only; });
        return selected;
    }

    void onCall(std::function<void(const Call&)> hook) {
        std::lock_guard lock{mutex_};
        hook_ = std::move(hook);
    }

    void notify(const Notification& notification) {
        {
            std::lock_guard lock{mutex_};
            queue_.push_back(notification);
            // pending_ counts queued notifications until deliverLoop has handled them, dropped
            // ones included. drain waits on this count.
            ++pending_;
        }
        changed_.notify_all();
    }

    void drain() {
        std::unique_lock lock{mutex_};
        // Flood rounds do not count, so drain can return while a flood keeps going.
        changed_.wait(lock, [&] { return pending_ == 0; });
    }

    void flood(std::optional<Notification> notification) {
        {
            std::lock_guard lock{mutex_};
            // nullopt ends the flood, and a value replaces the template of a running one.
            flood_ = notification;
        }
        changed_.notify_all();
    }

    std::size_t liveClients() {
        std::lock_guard lock{mutex_};
        return clients_.size();
    }

    std::size_t liveTargets() {
        std::lock_guard lock{mutex_};
        return targets_.size();
    }

private:
    std::optional<Delivery> deliveryFor(const Notification& notification) const {
        VigemTarget* target = notification.target;
        // live is checked first because the notification may name a freed target. A removed or
        // unregistered target gets nothing.
        if (!live(target) || !target->added || target->callback == nullptr) return std::nullopt;
        return Delivery{notification, target->client, target->callback, target->userData};
    }

    /// The next queued notification, or one round of the flood.
    std::vector<Delivery> nextDeliveries() {
        std::vector<Delivery> deliveries;
        // Queued notifications go before flood rounds, so notify and drain still work during a
        // flood.
        if (!queue_.empty()) {
            if (auto delivery = deliveryFor(queue_.front())) deliveries.push_back(*delivery);
            // The front is popped even when it yields no delivery, so a dropped notification still
            // counts as handled.
            queue_.pop_front();
        } else if (flood_) {
            // One round gives each added and registered target one delivery, in the set's pointer
            // order.
            for (VigemTarget* target : targets_) {
                Notification notification = *flood_;
                notification.target = target;
                if (auto delivery = deliveryFor(notification)) deliveries.push_back(*delivery);
            }
        }
        return deliveries;
    }

    void deliverLoop() {
        std::unique_lock lock{mutex_};
        for (;;) {
            // Wakes for shutdown, a queued notification or a running flood. While a flood is set,
            // it keeps looping round after round.
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty() || flood_; });
            if (stopping_) return;
            // Read before nextDeliveries pops the queue. Otherwise, popping the last queued item
            // would make this batch look like a flood round, and pending_ would not drop.
            const bool flooding = queue_.empty();
            const std::vector<Delivery> deliveries = nextDeliveries();
            // Marking the callbacks in flight while still locked lets vigem_target_remove and
            // vigem_target_free wait for them.
            for (const Delivery& delivery : deliveries) ++delivery.notification.target->inFlight;
            // Callbacks run unlocked so they can call bus functions. vigem_target_remove called
            // from here returns VIGEM_RESULT_WOULD_DEADLOCK.
            lock.unlock();
            for (const Delivery& delivery : deliveries) {
                const Notification& n = delivery.notification;
                delivery.callback(delivery.client, n.target, n.largeMotor, n.smallMotor, n.ledNumber, delivery.userData);
            }
            if (flooding) std::this_thread::yield();  // let callers that wait for the lock in
            lock.lock();
            for (const Delivery& delivery : deliveries) --delivery.notification.target->inFlight;
            if (!flooding) --pending_;
            // Wakes drain and waitIdle once the batch is accounted for.
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<Operation, VigemResult> failures_;
    std::function<void(const Call&)> hook_;
    std::set<VigemClient*> clients_;
    std::set<VigemTarget*> targets_;
    std::deque<Notification> queue_;
    std::optional<Notification> flood_;
    /// Queued notifications not handled yet.
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

Bus& bus() {
    // Created on first use, which starts the delivery thread. Destroyed at exit, which joins it.
    static Bus instance;
    return instance;
}

/// The state checks every call on an added target makes, in order.
VigemResult checkAdded(const Bus& bus, VigemClient* client, VigemTarget* target) {
    if (client == nullptr || target == nullptr) return VIGEM_RESULT_INVALID_ARGUMENT;
    // live is checked before target is dereferenced. A target added through another client counts
    // as wrong state.
    if (!bus.live(target) || !target->added || target->client != client) return VIGEM_RESULT_WRONG_STATE;
    return VIGEM_RESULT_SUCCESS;
}

}  // namespace

namespace kestrova::platform::vigem::memory_bus {

void reset() { bus().reset(); }
void failWith(Operation operation, VigemResult result) { bus().failWith(operation, result); }
std::vector<Call> calls() { return bus().calls(std::nullopt); }
std::vector<Call> calls(Operation operation) { return bus().calls(operation); }
void onCall(std::function<void(const Call&)> hook) { bus().onCall(std::move(hook)); }

void notify(VigemTarget* target, std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber) {
    bus().notify({target, largeMotor, smallMotor, ledNumber});
}

void drain() { bus().drain(); }

void startFlood(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber) {
    bus().flood(Notification{nullptr, largeMotor, smallMotor, ledNumber});
}

void stopFlood() { bus().flood(std::nullopt); }
std::size_t liveClients() { return bus().liveClients(); }
std::size_t liveTargets() { return bus().liveTargets(); }

}  // namespace kestrova::platform::vigem::memory_bus

extern "C" {

VigemClient* vigem_alloc() {
    auto lock = bus().lock();
    // A configured failure replaces success and no client is made, so the call returns null while
    // the record keeps the code.
    Call call{.operation = Operation::alloc, .result = bus().failure(Operation::alloc).value_or(VIGEM_RESULT_SUCCESS)};
    if (call.result == VIGEM_RESULT_SUCCESS) call.client = bus().track(new VigemClient);
    bus().finish(lock, call);
    return call.client;
}

VigemResult vigem_connect(VigemClient* client) {
    auto lock = bus().lock();
    Call call{.operation = Operation::connect, .client = client};
    // A configured failure wins even over the null check.
    call.result = bus().failure(Operation::connect).value_or(client == nullptr ? VIGEM_RESULT_INVALID_ARGUMENT : VIGEM_RESULT_SUCCESS);
    // A failed connect leaves the client disconnected, so a later vigem_target_add gives
    // VIGEM_RESULT_BUS_NOT_FOUND.
    if (client != nullptr) client->connected = call.result == VIGEM_RESULT_SUCCESS;
    return bus().finish(lock, call);
}

void vigem_disconnect(VigemClient* client) {
    auto lock = bus().lock();
    if (client != nullptr) client->connected = false;
    bus().finish(lock, {.operation = Operation::disconnect, .client = client});
}

void vigem_free(VigemClient* client) {
    auto lock = bus().lock();
    // Only tracked clients are deleted. The call is recorded either way, keeping the pointer
    // value.
    if (bus().live(client)) {
        bus().untrack(client);
        delete client;
    }
    bus().finish(lock, {.operation = Operation::free, .client = client});
}

VigemTarget* vigem_target_x360_alloc() {
    auto lock = bus().lock();
    Call call{.operation = Operation::targetAlloc, .result = bus().failure(Operation::targetAlloc).value_or(VIGEM_RESULT_SUCCESS)};
    if (call.result == VIGEM_RESULT_SUCCESS) call.target = bus().track(new VigemTarget);
    bus().finish(lock, call);
    return call.target;
}

VigemResult vigem_target_add(VigemClient* client, VigemTarget* target) {
    auto lock = bus().lock();
    Call call{.operation = Operation::targetAdd, .client = client, .target = target};
    // Checks run in this order: configured failure, null arguments, disconnected client, then a
    // target that is untracked or already added.
    if (auto failure = bus().failure(Operation::targetAdd)) {
        call.result = *failure;
    } else if (client == nullptr || target == nullptr) {
        call.result = VIGEM_RESULT_INVALID_ARGUMENT;
    } else if (!client->connected) {
        call.result = VIGEM_RESULT_BUS_NOT_FOUND;
    } else if (!bus().live(target) || target->added) {
        call.result = VIGEM_RESULT_WRONG_STATE;
    } else {
        target->added = true;
        target->client = client;
    }
    return bus().finish(lock, call);
}

VigemResult vigem_target_remove(VigemClient* client, VigemTarget* target) {
    auto lock = bus().lock();
    Call call{.operation = Operation::targetRemove, .client = client, .target = target};
    if (auto failure = bus().failure(Operation::targetRemove)) {
        call.result = *failure;
    } else if (call.result = checkAdded(bus(), client, target); call.result == VIGEM_RESULT_SUCCESS) {
        // On the bus thread, waiting for in-flight callbacks would mean waiting for the very
        // callback making this call.
        if (bus().onBusThread()) {
            call.result = VIGEM_RESULT_WOULD_DEADLOCK;
        } else {
            // Clearing added and callback under the lock stops deliveryFor from building new
            // deliveries. waitIdle then lets running ones finish, so none runs after this returns.
            target->added = false;
            target->callback = nullptr;
            bus().waitIdle(lock, target);
        }
    }
    return bus().finish(lock, call);
}

void vigem_target_free(VigemTarget* target) {
    auto lock = bus().lock();
    if (bus().live(target)) {
        // Clearing added stops new deliveries before the wait for running ones, and only then is
        // the target deleted.
        target->added = false;
        bus().waitIdle(lock, target);
        bus().untrack(target);
        delete target;
    }
    bus().finish(lock, {.operation = Operation::targetFree, .target = target});
}

VigemResult vigem_target_x360_update(VigemClient* client, VigemTarget* target, XUSB_REPORT report) {
    auto lock = bus().lock();
    Call call{.operation = Operation::update, .client = client, .target = target, .report = report};
    // value_or evaluates checkAdded even when a failure is configured. checkAdded only reads
    // state.
    call.result = bus().failure(Operation::update).value_or(checkAdded(bus(), client, target));
    return bus().finish(lock, call);
}

VigemResult vigem_target_x360_register_notification(VigemClient* client, VigemTarget* target,
                                                    VigemX360NotificationCallback callback, void* userData) {
    auto lock = bus().lock();
    Call call{.operation = Operation::registerNotification,
              .client = client,
              .target = target,
              .callback = callback,
              .userData = userData};
    if (auto failure = bus().failure(Operation::registerNotification)) {
        call.result = *failure;
    } else if (callback == nullptr) {
        call.result = VIGEM_RESULT_INVALID_ARGUMENT;
    } else if (call.result = checkAdded(bus(), client, target); call.result == VIGEM_RESULT_SUCCESS) {
        target->callback = callback;
        target->userData = userData;
    }
    return bus().finish(lock, call);
}

void vigem_target_x360_unregister_notification(VigemTarget* target) {
    auto lock = bus().lock();
    if (target != nullptr && bus().live(target)) {
        // Clears the registration without waiting for a callback that is already running.
        target->callback = nullptr;
        target->userData = nullptr;
    }
    bus().finish(lock, {.operation = Operation::unregisterNotification, .target = target});
}

}  // extern "C"
