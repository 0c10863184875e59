#include "desktop/qr/QrCodeUpdate.hpp"

#include "desktop/BuildSettings.hpp"
#include "desktop/qr/NetworkAdapters.hpp"
#include "desktop/qr/PairingLink.hpp"
#include "desktop/ui/UpdateUiData.hpp"
#include "runtime/Cancellation.hpp"

namespace {

struct GridInstall {
    QrAreaHandler* handler;
    std::unique_ptr<const ModuleGrid> grid;
};

void installPostedGrid(GridInstall install) { installModuleGrid(*install.handler, std::move(install.grid)); }

}  // namespace

ModuleGrid buildPairingGrid(int port) {
    return encodeModuleGrid(pairingLink(qrLinkPrefix, getKestrovaIpAddresses(), port));
}

void updateQrCode(int port, QrAreaHandler& handler) {
    auto grid = std::make_unique<const ModuleGrid>(buildPairingGrid(port));
    runOnUiThread(GridInstall{&handler, std::move(grid)}, installPostedGrid);
}

runtime::Task<void> refreshQrCode(int port, QrAreaHandler* handler,
                                            std::chrono::steady_clock::duration period) {
    for (;;) {
        co_await runtime::delay(period);
        updateQrCode(port, *handler);
    }
}

void startQrCodeRefresh(runtime::TaskScope& scope, int port, QrAreaHandler& handler, uiArea* area) {
    handler.area.watch(area);
    installModuleGrid(handler, std::make_unique<const ModuleGrid>(buildPairingGrid(port)));
    scope.launch(refreshQrCode(port, &handler));
}
