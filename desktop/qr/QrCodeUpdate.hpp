#pragma once
/// Builds the pairing QR code from this machine's addresses and the port, and
/// hands it to the area on the UI thread.
///
///   installModuleGrid(handler, std::make_unique<const ModuleGrid>(buildPairingGrid(port)));  // UI thread
///   updateQrCode(port, handler);                                                             // any thread
///
/// Thread-safety: `buildPairingGrid` and `updateQrCode` run on any thread and
/// touch the handler only through the UI thread.

#include "desktop/qr/ModuleGrid.hpp"
#include "desktop/qr/QrAreaHandler.hpp"

/// The grid of the link for this machine's usable addresses and `port`.
/// Raises the errors of `getKestrovaIpAddresses` and `encodeModuleGrid`.
ModuleGrid buildPairingGrid(int port);

/// Builds the grid here and installs it on the UI thread. An install that
/// never runs (the UI loop has ended) just frees the grid.
void updateQrCode(int port, QrAreaHandler& handler);
