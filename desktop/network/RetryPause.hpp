#pragma once
/// How long to wait before the next try of an operation that may keep
/// failing: a single failure is tried again at once, a run of failures waits
/// `pause` before each further try, so a lasting fault (no descriptors left)
/// does not keep a core busy.
///
///   RetryPause pause(std::chrono::milliseconds(100));
///   co_await delay(pause.beforeNextTry());
///   try { use(co_await accept()); pause.succeeded(); } catch (...) { pause.failed(); }
///
/// Thread-safety: one task at a time.

#include <chrono>

class RetryPause {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit RetryPause(Duration pause) noexcept : pause_(pause) {}

    void failed() noexcept { failuresInARow_ = failuresInARow_ < 2 ? failuresInARow_ + 1 : 2; }
    void succeeded() noexcept { failuresInARow_ = 0; }
    Duration beforeNextTry() const noexcept { return failuresInARow_ >= 2 ? pause_ : Duration::zero(); }

private:
    Duration pause_;
    int failuresInARow_ = 0;
};
