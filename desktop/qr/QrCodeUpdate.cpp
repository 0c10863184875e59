/*
 * Builds the pairing grid from the current addresses and hands it to the area on the UI thread.
 * startQrCodeRefresh installs the first grid directly, then launches refreshQrCode, which
 * repeatedly waits a period and calls updateQrCode. updateQrCode builds the grid on the calling
 * thread and posts a GridInstall. The GridInstall holds the handler weakly, so a grid for a
 * handler already gone is dropped.
 */
#include "desktop/qr/QrCodeUpdate.hpp"

#include "desktop/BuildSettings.hpp"
#include "desktop/qr/NetworkAdapters.hpp"
#include "desktop/qr/PairingLink.hpp"
#include "desktop/ui/UpdateUiData.hpp"
#include "runtime/Cancellation.hpp"

namespace {

struct GridInstall {
    std::weak_ptr<QrAreaHandler> handler;
    std::unique_ptr<const ModuleGrid> grid;
};

void installPostedGrid(GridInstall install) {
    // If the handler was freed before this posted call ran, lock yields null and the grid is freed
    // along with the install.
    if (auto handler = install.handler.lock()) installModuleGrid(*handler, std::move(install.grid));
}

}  // namespace

ModuleGrid buildPairingGrid(int port, const AddressSource& addresses) {
    return encodeModuleGrid(pairingLink(qrLinkPrefix, addresses(), port));
}

void updateQrCode(int port, std::weak_ptr<QrAreaHandler> handler, const AddressSource& addresses) {
    auto grid = std::make_unique<const ModuleGrid>(buildPairingGrid(port, addresses));
    runOnUiThread(GridInstall{std::move(handler), std::move(grid)}, installPostedGrid);
}

runtime::Task<void> refreshQrCode(int port, std::weak_ptr<QrAreaHandler> handler, AddressSource addresses,
                                  std::chrono::steady_clock::duration period) {
    for (;;) {
        co_await runtime::delay(period);
        updateQrCode(port, handler, addresses);
    }
}

void startQrCodeRefresh(runtime::TaskScope& scope, int port, const std::shared_ptr<QrAreaHandler>& handler,
                        uiArea* area, AddressSource addresses) {
    handler->area.watch(area);
    installModuleGrid(*handler, std::make_unique<const ModuleGrid>(buildPairingGrid(port, addresses)));
    scope.launch(refreshQrCode(port, handler, std::move(addresses)));
}
