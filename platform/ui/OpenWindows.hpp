#pragma once
/// The top-level windows that exist now, so that `uiUninit` can destroy the
/// ones still open.
///
///   destroyOpenWindows();
///
/// Thread-safety: UI thread only.

namespace kestrova::ui {

void destroyOpenWindows();

}  // namespace kestrova::ui
