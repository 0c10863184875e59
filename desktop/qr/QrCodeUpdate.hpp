#pragma once
/// Builds the pairing QR code from this machine's addresses and the port,
/// hands it to the area on the UI thread, and rebuilds it every second.
///
///   startQrCodeRefresh(*scope, port, handler, area);  // UI thread, before the window shows
///   ...
///   uiUninit();                                        // later installs are dropped
///   scope->cancel();                                   // ends the refresh
///
/// Thread-safety: `buildPairingGrid` and `updateQrCode` run on any thread and
/// touch the handler only through the UI thread; `startQrCodeRefresh` runs
/// on the UI thread.

#include "desktop/qr/ModuleGrid.hpp"
#include "desktop/qr/QrAreaHandler.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

#include <chrono>

/// The grid of the link for this machine's usable addresses and `port`.
/// Raises the errors of `getKestrovaIpAddresses` and `encodeModuleGrid`.
ModuleGrid buildPairingGrid(int port);

/// Builds the grid here and installs it on the UI thread. An install that
/// never runs (the UI loop has ended) just frees the grid.
void updateQrCode(int port, QrAreaHandler& handler);

/// Forever: waits `period` without holding a thread, then `updateQrCode`.
/// Ends only by cancellation, or with the error of a failed update (the grid
/// installed before stays). `handler` must outlive the task.
runtime::Task<void> refreshQrCode(int port, QrAreaHandler* handler,
                                            std::chrono::steady_clock::duration period = std::chrono::seconds(1));

/// Watches `area`, installs the first grid directly (its errors leave here)
/// and launches `refreshQrCode` in `scope`, whose executor should be the
/// blocking-I/O pool. `handler` must outlive the scope's tasks.
void startQrCodeRefresh(runtime::TaskScope& scope, int port, QrAreaHandler& handler, uiArea* area);
