#pragma once
/// A thread that waits until descriptors are readable and reads them itself:
/// what a descriptor brings is handled on the thread that saw it ready, with
/// no hand-over to another thread, no queue and no lock on the way.
///
///   runtime::ReadinessLoop loop("receive");
///   loop.execute([&] { loop.watch(descriptor, reader); });  // reader.onReadable() now runs on the loop
///   loop.execute([&] { loop.unwatch(descriptor); });
///
/// Readiness is level-triggered: a reader may stop after a bounded amount of
/// work and is asked again in the next round while its descriptor stays
/// readable, so one busy descriptor cannot starve the others. An idle loop
/// sleeps in one `epoll_wait` without a time-out. Commands run in the order
/// given, after the readiness events of the current round. The destructor
/// runs the commands still queued, then stops and joins the thread.
///
/// Why not an io_context: Asio's reactor turns each readiness into a queued
/// operation (a lock and a handler per wake-up); this loop calls the reader.
///
/// Thread-safety: `execute` from any thread; `watch` and `unwatch` on the
/// loop's thread only (in a command, or a reader unwatching itself).

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/UniqueFd.hpp"

namespace runtime {

class ReadinessLoop {
public:
    class Reader {
    public:
        /// Reads some of what is waiting; runs on the loop's thread and must not block.
        virtual void onReadable() noexcept = 0;

    protected:
        ~Reader() = default;
    };

    /// `name` names the thread (at most 15 characters are kept).
    explicit ReadinessLoop(const std::string& name);
    ~ReadinessLoop();
    ReadinessLoop(const ReadinessLoop&) = delete;
    ReadinessLoop& operator=(const ReadinessLoop&) = delete;

    /// Runs `command` on the loop's thread, after the current round.
    void execute(std::function<void()> command);

    /// From now on `reader.onReadable()` runs whenever `descriptor` is readable.
    void watch(int descriptor, Reader& reader);
    void unwatch(int descriptor);

private:
    void run();
    void runCommands();

    kestrova::platform::UniqueFd epoll_;
    kestrova::platform::UniqueFd wakeUp_;  // an eventfd: readable while commands wait
    std::mutex mutex_;
    std::vector<std::function<void()>> commands_;
    bool stopping_ = false;  // the loop's thread only
    std::thread thread_;
};

}  // namespace runtime
