#pragma once
/// The queue that carries work from any thread to the UI thread.
///
///   MainQueue& queue = MainQueue::instance();
///   queue.open();                       // uiInit
///   queue.post({run, data, discard});   // any thread
///   queue.runWhileLooping(loop);        // uiMain
///   queue.close();                      // uiUninit
///
/// Items run in posting order, only while `runWhileLooping` runs. A quit
/// marker closes the queue: items behind it and items posted while the queue
/// is closed are discarded, never run. The wake-up is an eventfd, so posting
/// never calls into GLib from a foreign thread.
///
/// Thread-safety: `post` from any thread; everything else on the UI thread.

#include <deque>
#include <mutex>

#include "platform/posix/UniqueFd.hpp"

namespace kestrova::ui {

class MainQueue {
public:
    struct Item {
        void (*run)(void* data) = nullptr;
        void* data = nullptr;
        void (*discard)(void* data) = nullptr;
    };

    static MainQueue& instance();

    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    /// Starts accepting items (they wait until `runWhileLooping`).
    void open();

    /// Queues the item, or discards it at once when the queue is closed.
    void post(Item item);

    /// Queues the marker that ends `runWhileLooping` after the items before it.
    void postQuit();

    /// Runs queued items from the default main context while `loop` runs;
    /// `quitLoop` is called when the quit marker is reached. Returns with the
    /// queue closed and every remaining item discarded.
    void runWhileLooping(void (*loop)(), void (*quitLoop)());

    /// Stops accepting items and discards every queued one.
    void close();

    bool isOpen();

private:
    struct Entry {
        Item item;
        bool quit = false;
    };

    MainQueue();

    void push(Entry entry);
    /// Runs the items queued so far, up to and including a quit marker.
    void runPending(void (*quitLoop)());
    static void discardAll(std::deque<Entry>& entries) noexcept;

    const kestrova::platform::UniqueFd wakeFd_;
    std::mutex mutex_;
    std::deque<Entry> pending_;  // guarded by mutex_
    bool open_ = false;          // guarded by mutex_
};

}  // namespace kestrova::ui
