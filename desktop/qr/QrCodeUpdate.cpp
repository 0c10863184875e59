#include "desktop/qr/QrCodeUpdate.hpp"

#include "desktop/BuildSettings.hpp"
#include "desktop/qr/NetworkAdapters.hpp"
#include "desktop/qr/PairingLink.hpp"
#include "desktop/ui/UpdateUiData.hpp"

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
