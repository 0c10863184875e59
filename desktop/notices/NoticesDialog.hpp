#pragma once
/// The open-source notices window: each click on "Open-source licenses"
/// loads the notices in the background and opens a window of its own that
/// lists every component with its address, copyright and licence text.
///
///   uiButtonOnClicked(button, onLicensesClicked, nullptr);
///   // a click: showNoticesDialog(), with the program's dispatchers and the
///   // notices beside the executable
///
/// A load that fails opens no window and shows nothing; its error ends only
/// its own task (printed to standard error). A list that arrives after the UI
/// loop has ended is dropped. Windows still open when the UI is uninitialised
/// are destroyed by `uiUninit`.
/// Thread-safety: `showNoticesDialog` from any thread; the window functions
/// and handlers run on the UI thread.

#include "CommonLibraries/licenses/Notices.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "platform/ui/Ui.hpp"
#include "runtime/TaskScope.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

/// Where a load reads from and runs on.
struct NoticesSource {
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers;
    /// The folder that holds "notices/"; none: the executable's folder.
    std::optional<std::filesystem::path> folder;
};

/// Each notice as a banner with its name, then its address, copyright and
/// licence text, with blank lines between; notices are separated by "\n\n\n".
std::string noticesWindowText(const std::vector<com::marvolde::common::licenses::Notice>& notices);

/// Starts a load on the default pool and returns at once; the returned job
/// may be ignored. The finished list builds its window on the UI thread.
runtime::Job showNoticesDialog(const NoticesSource& source);

/// `showNoticesDialog` with the process's `DesktopDispatchers` and the
/// notices beside the executable.
void showNoticesDialog();

/// Opens a window "Open-source licenses" with the notices' text.
void buildNoticesWindow(std::vector<com::marvolde::common::licenses::Notice> notices);

/// Click handler of the "Open-source licenses" button: `showNoticesDialog()`;
/// uses neither argument.
void onLicensesClicked(uiButton* button, void* data);

/// Closing handler of a notices window: lets it close, nothing else.
int onNoticesWindowClosing(uiWindow* window, void* data);
