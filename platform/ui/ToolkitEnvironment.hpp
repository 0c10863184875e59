#pragma once
/// Sets up, while the process has one thread, what the toolkit would
/// otherwise change in the environment: a change beside threads that read
/// it (getenv) is a data race.
///
///   int main() { kestrova::ui::prepareToolkitEnvironment(); ... uiInit(&options); ... }
///
/// - GL off, for this process alone: GTK would map a GL driver just to probe
///   the display, and nothing here draws with GL. The programs it starts get
///   the user's environment (see platform/posix/ChildEnvironment.hpp).
/// - The launcher's startup notification id taken out: GTK would remove it
///   as it starts, so that no child inherits it. `uiInit` hands it to the
///   display, which tells the launcher when the first window shows.
///
/// Thread-safety: call first thing in `main`, before any other thread starts
/// and before `uiInit`; later calls do nothing.

namespace kestrova::ui {

void prepareToolkitEnvironment();

/// Hands the launcher's startup notification id, if there was one, to the
/// default display; `uiInit` calls it once the display is open.
void handStartupIdToDisplay();

}  // namespace kestrova::ui
