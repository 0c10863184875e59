// uiInit, uiUninit, uiMain, uiQuit and uiQueueMain.
#include "platform/ui/MainQueue.hpp"
#include "platform/ui/OpenWindows.hpp"
#include "platform/ui/ToolkitEnvironment.hpp"
#include "platform/ui/Ui.hpp"

#include <gtk/gtk.h>

using kestrova::ui::MainQueue;

namespace {

// Set only after the display has opened and cleared by uiUninit, so a failed uiInit may be tried
// again.
bool initialised = false;

}  // namespace

const char* uiInit(uiInitOptions*) {
    if (initialised) return "The UI is already initialised";
    // The environment was prepared at the start of the process (see ToolkitEnvironment.hpp).
    if (gtk_init_check(nullptr, nullptr) == FALSE) return "Cannot open the display";
    // Must follow gtk_init_check, which opens the default display that receives the id.
    kestrova::ui::handStartupIdToDisplay();
    initialised = true;
    // Items posted before this point were already discarded; from here on they wait for uiMain.
    MainQueue::instance().open();
    return nullptr;
}

void uiUninit() {
    if (!initialised) return;
    kestrova::ui::destroyOpenWindows();
    MainQueue::instance().close();
    initialised = false;
}

void uiMain() {
    g_return_if_fail(initialised);
    MainQueue& queue = MainQueue::instance();
    // The previous loop closed the queue on its way out, so later calls return here until uiInit
    // opens it again.
    if (!queue.isOpen()) return;
    queue.runWhileLooping(+[] { gtk_main(); }, +[] { gtk_main_quit(); });
}

void uiQuit() {
    g_return_if_fail(initialised);
    MainQueue::instance().postQuit();
}

void uiQueueMain(void (*f)(void*), void* data, void (*discard)(void*)) {
    MainQueue::instance().post({f, data, discard});
}
