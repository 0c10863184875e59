#include "platform/ui/MainQueue.hpp"

#include "platform/ui/GObjectRef.hpp"

#include <glib-unix.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace kestrova::ui {
namespace {

int makeWakeFd() {
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    return fd;
}

struct LoopContext {
    MainQueue* queue;
    void (*quitLoop)();
};

}  // namespace

MainQueue& MainQueue::instance() {
    static MainQueue queue;
    return queue;
}

MainQueue::MainQueue() : wakeFd_(makeWakeFd()) {}

void MainQueue::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

bool MainQueue::isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
}

void MainQueue::post(Item item) { push(Entry{item, false}); }

void MainQueue::postQuit() { push(Entry{{}, true}); }

void MainQueue::push(Entry entry) {
    {
        std::lock_guard lock(mutex_);
        if (open_) {
            // Only the first waiting item needs to wake the loop: the loop
            // drains the counter and takes every item under this same lock.
            if (pending_.empty()) eventfd_write(wakeFd_.get(), 1);
            pending_.push_back(entry);
            return;
        }
    }
    if (entry.item.discard != nullptr) entry.item.discard(entry.item.data);
}

void MainQueue::runWhileLooping(void (*loop)(), void (*quitLoop)()) {
    LoopContext context{this, quitLoop};
    SourceRef source{g_unix_fd_source_new(wakeFd_.get(), G_IO_IN)};
    // Below input and redraws, so a busy queue cannot starve the window.
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT_IDLE);
    auto dispatch = +[](int, GIOCondition, gpointer data) noexcept -> gboolean {
        auto* context = static_cast<LoopContext*>(data);
        context->queue->runPending(context->quitLoop);
        return G_SOURCE_CONTINUE;
    };
    g_source_set_callback(source.get(), G_SOURCE_FUNC(dispatch), &context, nullptr);
    g_source_attach(source.get(), nullptr);
    loop();
    source.reset();
    close();
}

void MainQueue::runPending(void (*quitLoop)()) {
    std::deque<Entry> batch;
    {
        std::lock_guard lock(mutex_);
        eventfd_t count;
        eventfd_read(wakeFd_.get(), &count);
        batch.swap(pending_);
    }
    // Items posted while this batch runs wake the loop again; running only
    // this batch leaves the loop free for input and redraws in between.
    while (!batch.empty()) {
        Entry entry = batch.front();
        batch.pop_front();
        if (entry.quit) {
            close();
            discardAll(batch);
            quitLoop();
            return;
        }
        entry.item.run(entry.item.data);
    }
}

void MainQueue::close() {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        eventfd_t count;
        eventfd_read(wakeFd_.get(), &count);
        dropped.swap(pending_);
    }
    discardAll(dropped);
}

void MainQueue::discardAll(std::deque<Entry>& entries) noexcept {
    for (const Entry& entry : entries) {
        if (entry.item.discard != nullptr) entry.item.discard(entry.item.data);
    }
    entries.clear();
}

}  // namespace kestrova::ui
