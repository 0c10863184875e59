#pragma once
/// Builds the pairing QR code from this machine's addresses and the port,
/// hands it to the area on the UI thread, and rebuilds it every second.
///
///   auto handler = std::make_shared<QrAreaHandler>();  // owned on the UI thread
///   startQrCodeRefresh(*scope, port, handler, area);   // UI thread, before the window shows
///   ...
///   uiUninit();                                        // later installs are dropped
///   scope->cancel();                                   // ends the refresh
///
/// The refresh holds the handler only weakly: its owner on the UI thread may
/// drop it at any time; later grids are then freed unshown.
/// Thread-safety: `buildPairingGrid` and `updateQrCode` run on any thread and
/// touch the handler only through the UI thread; `startQrCodeRefresh` runs
/// on the UI thread.

#include "desktop/qr/ModuleGrid.hpp"
#include "desktop/qr/NetworkAdapters.hpp"
#include "desktop/qr/QrAreaHandler.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/// The addresses that the link announces, asked afresh at every update;
/// called on the UI thread for the first grid, on the refresh task's thread
/// afterwards.
using AddressSource = std::function<std::vector<std::string>()>;

/// The grid of the link for the addresses of `addresses` and `port`.
/// Raises the errors of `addresses` and `encodeModuleGrid`.
ModuleGrid buildPairingGrid(int port, const AddressSource& addresses = getKestrovaIpAddresses);

/// Builds the grid here and installs it on the UI thread. An install that
/// never runs (the UI loop has ended) or finds the handler gone just frees the grid.
void updateQrCode(int port, std::weak_ptr<QrAreaHandler> handler,
                  const AddressSource& addresses = getKestrovaIpAddresses);

/// Forever: waits `period` without holding a thread, then `updateQrCode`.
/// Ends only by cancellation, or with the error of a failed update (the grid
/// installed before stays).
runtime::Task<void> refreshQrCode(int port, std::weak_ptr<QrAreaHandler> handler,
                                  AddressSource addresses = getKestrovaIpAddresses,
                                  std::chrono::steady_clock::duration period = std::chrono::seconds(1));

/// Watches `area`, installs the first grid directly (its errors leave here)
/// and launches `refreshQrCode` in `scope`, whose executor should be the
/// blocking-I/O pool.
void startQrCodeRefresh(runtime::TaskScope& scope, int port, const std::shared_ptr<QrAreaHandler>& handler,
                        uiArea* area, AddressSource addresses = getKestrovaIpAddresses);
