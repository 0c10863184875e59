/*
 * Backs the end-to-end test log: one file opened for appending, with each line written whole under
 * a mutex. logBusCalls hooks a callback into the in-memory bus that turns every call into one line
 * and names pads through a shared PadNames table. logMainWindow adds a GLib timer that describes
 * the window titled "Kestrova" from its label texts and writes that description only when it
 * differs from the last one written.
 */
#include "desktop/app/testing/TestLog.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/vigem/MemoryBus.hpp"

namespace memory_bus = kestrova::platform::vigem::memory_bus;
using memory_bus::Operation;

// O_APPEND puts every write at the end of the file, O_CREAT makes it with mode 0600 when absent,
// and O_CLOEXEC keeps the descriptor out of child processes.
TestLog::TestLog(const std::string& path)
    : descriptor_(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
    // A failed open throws, so a constructed TestLog always holds an open descriptor.
    if (descriptor_ < 0) throw std::runtime_error("cannot open " + path);
}

TestLog::~TestLog() { ::close(descriptor_); }

void TestLog::write(const std::string& line) {
    // The newline is added before locking, so each line goes out as a single write call.
    const std::string whole = line + "\n";
    std::lock_guard lock(mutex_);
    (void)!::write(descriptor_, whole.data(), whole.size());
}

namespace {

// The word that starts each bus line; "?" covers a value outside the listed operations.
const char* operationName(Operation operation) {
    switch (operation) {
        case Operation::alloc: return "alloc";
        case Operation::connect: return "connect";
        case Operation::disconnect: return "disconnect";
        case Operation::free: return "free";
        case Operation::targetAlloc: return "targetAlloc";
        case Operation::targetAdd: return "targetAdd";
        case Operation::targetRemove: return "targetRemove";
        case Operation::targetFree: return "targetFree";
        case Operation::update: return "update";
        case Operation::registerNotification: return "registerNotification";
        case Operation::unregisterNotification: return "unregisterNotification";
    }
    return "?";
}

/// Names pads pad1, pad2, ... in order of allocation.
class PadNames {
public:
    // try_emplace inserts only an unseen target, which then takes the next number. For example,
    // the first target is pad1 and the second is pad2; if pad1's address is forgotten and comes
    // back, it becomes pad3, because the counter never goes down.
    std::string nameOf(VigemTarget* target) {
        std::lock_guard lock(mutex_);
        auto [entry, added] = names_.try_emplace(target, 0);
        if (added) entry->second = ++allocated_;
        return "pad" + std::to_string(entry->second);
    }
    /// True for the first call with `target`, false after.
    bool firstReport(VigemTarget* target) {
        std::lock_guard lock(mutex_);
        // insert reports true only when the target was not in the set yet.
        return reported_.insert(target).second;
    }
    /// A freed target's address may come back for another pad.
    void forget(VigemTarget* target) {
        std::lock_guard lock(mutex_);
        // Erasing both entries makes a reused address count as a new pad, with a first report of
        // its own.
        names_.erase(target);
        reported_.erase(target);
    }

private:
    std::mutex mutex_;
    std::map<VigemTarget*, std::size_t> names_;
    std::set<VigemTarget*> reported_;
    std::size_t allocated_ = 0;
};

// Two lowercase hex digits per byte, so the bytes 0x00 0x10 give "0010". The buffer holds the two
// digits and the terminator.
std::string hex(const void* data, std::size_t size) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<const unsigned char*>(data)[i]);
        text += digits;
    }
    return text;
}

/// The window's title and its label and button texts, in tree order.
void collectTexts(GtkWidget* widget, std::vector<std::string>& texts) {
    // A label is recorded before its children are visited, which gives tree order.
    // gtk_container_forall also reaches internal children, such as the labels inside buttons.
    if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget),
            +[](GtkWidget* child, gpointer data) noexcept {
                collectTexts(child, *static_cast<std::vector<std::string>*>(data));
            },
            &texts);
    }
}

// Starts as "window closed" and is overwritten for each toplevel titled "Kestrova", so the last
// match in the list wins.
std::string describeMainWindow() {
    GList* windows = gtk_window_list_toplevels();
    std::string line = "window closed";
    for (GList* item = windows; item != nullptr; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title == nullptr || std::string(title) != "Kestrova") continue;
        std::vector<std::string> texts;
        collectTexts(GTK_WIDGET(item->data), texts);
        line = "window Kestrova";
        for (const std::string& text : texts) line += " | " + text;
    }
    // Frees only the list; the toplevel windows themselves are not released.
    g_list_free(windows);
    return line;
}

// The state the timer callback carries: where to write, and the last line written.
struct WindowWatch {
    TestLog* log;
    std::string last;
};

}  // namespace

void logBusCalls(TestLog& log, BusLogOptions options) {
    // Static, so pad numbers persist across every bus call in the process, and the lambda can use
    // it without capturing it.
    static PadNames pads;
    // Set before the callback is installed, so every connect fails with "bus not found" from the
    // start.
    if (options.busMissing) memory_bus::failWith(Operation::connect, VIGEM_RESULT_BUS_NOT_FOUND);
    // log is captured by reference, so it must outlive the bus callback; the test main keeps it
    // static for that reason.
    memory_bus::onCall([&log, options](const memory_bus::Call& call) {
        std::string line = operationName(call.operation);
        // Appended piece by piece: g++ 12 at -O3 takes " " + string&& for an overlapping copy.
        if (call.target != nullptr) line.append(" ").append(pads.nameOf(call.target));
        if (call.operation == Operation::update) line.append(" ").append(hex(&call.report, sizeof call.report));
        if (call.result != VIGEM_RESULT_SUCCESS) {
            char code[16];
            // The result as eight zero-padded uppercase hex digits.
            std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(call.result));
            line += " failed=";
            line += code;
        }
        log.write(line);
        // This runs after the line is written, so a targetFree line still shows its pad's name.
        if (call.operation == Operation::targetFree) pads.forget(call.target);
        // Because of short-circuiting, firstReport only records updates while the option is on.
        // The notify line is written before notify is called, so it precedes anything the
        // notification logs.
        if (options.rumbleOnFirstReport && call.operation == Operation::update && pads.firstReport(call.target)) {
            log.write("notify " + pads.nameOf(call.target) + " 64 128 0");
            memory_bus::notify(call.target, 64, 128, 0);
        }
    });
}

void logMainWindow(TestLog& log) {
    // Static, so the state outlives this call for as long as the timer keeps firing.
    static WindowWatch watch{&log, ""};
    g_timeout_add(50, +[](gpointer data) noexcept -> gboolean {
        auto* watch = static_cast<WindowWatch*>(data);
        std::string line = describeMainWindow();
        // last starts empty, so the first tick always writes a line.
        if (line != watch->last) {
            watch->log->write(line);
            watch->last = std::move(line);
        }
        // The timer is never removed; it fires every 50 ms for as long as the main loop runs.
        return G_SOURCE_CONTINUE;
    }, &watch);
}
