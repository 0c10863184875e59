#pragma once
/// A value cell with observers, updated by compare-and-set.
///
///   runtime::ObservableValue<int> count(0);
///   count.update([](int n) { return n + 1; });
///   co_await count.readOnly().observe([](int n) { show(n); });
///
/// `value()` is a lock-free snapshot read. An observer receives the current
/// value at once, then the latest value after each change; intermediate values
/// may be skipped and a value equal to the one delivered before is not
/// delivered again (T needs ==). Thread-safety: every member is safe from any
/// thread; observers run on the observing task.

#include <atomic>
#include <memory>
#include <utility>

#include "runtime/Gate.hpp"
#include "runtime/Task.hpp"

namespace runtime {

template <typename T>
class ObservableValue;

template <typename T>
class ReadOnlyObservable {
public:
    /// The current value; never null.
    std::shared_ptr<const T> value() const { return core_->current.load()->value; }

    /// Delivers values to `onValue` until the calling task is cancelled. The
    /// view may be a temporary: the task keeps what it needs.
    template <typename F>
    Task<void> observe(F onValue) const {
        return deliver(core_, std::move(onValue));
    }

protected:
    struct Snapshot {
        std::shared_ptr<const T> value;
        std::shared_ptr<Gate> changed = std::make_shared<Gate>();  // opens when replaced
    };
    struct Core {
        std::atomic<std::shared_ptr<const Snapshot>> current;
    };

    explicit ReadOnlyObservable(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    friend class ObservableValue<T>;

    template <typename F>
    static Task<void> deliver(std::shared_ptr<Core> core, F onValue) {
        std::shared_ptr<const T> last;
        for (;;) {
            auto snapshot = core->current.load();
            if (!last || !(*snapshot->value == *last)) {
                last = snapshot->value;
                onValue(*last);
            }
            co_await snapshot->changed->wait();
        }
    }

    std::shared_ptr<Core> core_;
};

template <typename T>
class ObservableValue : public ReadOnlyObservable<T> {
    using Base = ReadOnlyObservable<T>;
    using typename Base::Core;
    using typename Base::Snapshot;

public:
    explicit ObservableValue(T initial) : Base(std::make_shared<Core>()) {
        this->core_->current.store(std::make_shared<const Snapshot>(
            Snapshot{std::make_shared<const T>(std::move(initial))}));
    }

    /// Replaces the value with `next(current)`, retrying when another update
    /// came in between; `next` may run more than once. Returns the stored value.
    template <typename F>
    std::shared_ptr<const T> update(F next) {
        auto& current = this->core_->current;
        auto seen = current.load();
        for (;;) {
            auto replacement = std::make_shared<const Snapshot>(
                Snapshot{std::make_shared<const T>(next(*seen->value))});
            if (current.compare_exchange_weak(seen, replacement)) {
                seen->changed->open();
                return replacement->value;
            }
        }
    }

    void set(T value) {
        update([&](const T&) { return value; });
    }

    /// A view that can read and observe but not update.
    ReadOnlyObservable<T> readOnly() const { return ReadOnlyObservable<T>(this->core_); }
};

}  // namespace runtime
