// The QR area: grid, layout arithmetic, drawing on a real display (read back
// and decoded by zbarimg) and the install that follows the area's life.
#include "desktop/BuildSettings.hpp"
#include "desktop/qr/QrAreaHandler.hpp"
#include "desktop/qr/QrCodeUpdate.hpp"
#include "desktop/qr/PairingLink.hpp"
#include "desktop/testing/QrImageDecoder.hpp"
#include "platform/ui/testing/UiTestSupport.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <qrcodegen.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using kestrova::ui::testing::pixelAt;
using kestrova::ui::testing::Rgb;
using kestrova::ui::testing::runMainGuarded;
using kestrova::ui::testing::screenshot;
using kestrova::ui::testing::UiTest;

const std::string oneAddressLink = pairingLink("https://kestrova.example", std::vector<std::string>{"192.168.1.20"}, 51234);

TEST(ModuleLayout, WholeModulesCentredAlongTheLongerSide) {
    struct Case {
        double width;
        double height;
        int gridSide;
        ModuleLayout layout;
    };
    const Case cases[] = {
        {100, 100, 35, {2, 0, 0}},    // 70 x 70 painted, 30 units left at right and bottom
        {300, 200, 35, {5, 50, 0}},   // wider: shifted right by half the difference
        {200, 300, 35, {5, 0, 50}},   // taller: shifted down
        {101, 100, 35, {2, 0.5, 0}},  // offsets are not rounded
        {34, 34, 35, {0, 0, 0}},      // smaller than the grid: empty modules
    };
    for (const Case& c : cases) {
        EXPECT_EQ(moduleLayout(c.width, c.height, c.gridSide), c.layout) << c.width << " x " << c.height;
    }
}

TEST(ModuleGrid, EveryModuleIsTheSymbolsInsideALightBorderOfThreeModules) {
    ModuleGrid grid = encodeModuleGrid(oneAddressLink);

    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> work{};
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> symbol{};
    ASSERT_TRUE(qrcodegen_encodeText(oneAddressLink.c_str(), work.data(), symbol.data(), qrcodegen_Ecc_LOW,
                                     qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true));
    const int size = qrcodegen_getSize(symbol.data());
    ASSERT_EQ(size, 29);  // a version 3 symbol
    ASSERT_EQ(grid.side(), size + 6);
    for (int row = 0; row < grid.side(); ++row) {
        for (int cell = 0; cell < grid.side(); ++cell) {
            const bool inSymbol = row >= 3 && row < size + 3 && cell >= 3 && cell < size + 3;
            // qrcodegen counts x from the left and y from the top.
            const bool dark = inSymbol && qrcodegen_getModule(symbol.data(), cell - 3, row - 3);
            ASSERT_EQ(grid.isDark(row, cell), dark) << "row " << row << ", cell " << cell;
        }
    }
}

TEST(QrAreaHandler, KeysAreLeftUnhandled) {
    QrAreaHandler handler;
    for (uiAreaKeyEvent event : {uiAreaKeyEvent{U'a', 0}, uiAreaKeyEvent{U'a', 1}, uiAreaKeyEvent{0, 0}}) {
        EXPECT_EQ(handler.keyEvent(&handler, nullptr, &event), 0) << static_cast<std::uint32_t>(event.key);
    }
}

TEST(ModuleGrid, TextTooLongForTheLargestSymbolFails) {
    try {
        encodeModuleGrid(std::string(3000, 'x'));
        FAIL() << "encoded";
    } catch (const runtime::IllegalStateException& error) {
        EXPECT_EQ(error.message(), "Failed to encode text");
    }
}

class QrAreaTest : public UiTest {
protected:
    /// A window of `width` x `height` holding only the QR area, with `link`
    /// installed.
    uiArea* showLink(const std::string& link, int width, int height) {
        uiWindow* window = uiNewWindow("Kestrova", width, height, 0);
        uiArea* area = uiNewArea(handler.get());
        handler->area.watch(area);
        installModuleGrid(*handler, std::make_unique<const ModuleGrid>(encodeModuleGrid(link)));
        uiWindowSetChild(window, area);
        return area;
    }

    std::shared_ptr<QrAreaHandler> handler = std::make_shared<QrAreaHandler>();
};

/// The text that zbarimg reads from the image.
std::string decodeWithZbar(GdkPixbuf* image) {
    namespace fs = std::filesystem;
    const fs::path path = fs::temp_directory_path() / ("kestrova-qr-" + std::to_string(getpid()) + ".png");
    struct RemoveFile {
        fs::path path;
        ~RemoveFile() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } removeFile{path};
    if (!gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr)) return "(not saved)";
    return decodeQrImage(path);
}

TEST_F(QrAreaTest, DrawnCodeDecodesToTheLink) {
    const std::string link =
        pairingLink("https://kestrova.example", std::vector<std::string>{"192.168.1.20", "10.0.0.5"}, 51234);
    uiArea* area = showLink(link, 300, 260);

    auto image = screenshot(uiControlHandle(area));
    ASSERT_TRUE(image);

    EXPECT_EQ(decodeWithZbar(image.get()), link);
}

TEST_F(QrAreaTest, WholeModulesSitCentredAlongTheLongerSide) {
    struct Point {
        int x;
        int y;
    };
    struct Case {
        int width;
        int height;
        Point corner;  // the grid's top left corner: a light border module
        int module;    // the side of one module
        std::vector<Point> unpainted;
    };
    // One address gives a 35-module grid.
    const Case cases[] = {
        {100, 100, {0, 0}, 2, {{70, 70}, {99, 0}, {0, 99}, {99, 99}}},  // 70 x 70 from the top left
        {300, 200, {50, 0}, 5, {{49, 100}, {225, 100}, {100, 175}}},     // wider: shifted right
        {200, 300, {0, 50}, 5, {{100, 49}, {100, 225}, {175, 100}}},     // taller: shifted down
    };
    const Rgb black{0, 0, 0};
    const Rgb white{255, 255, 255};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        uiArea* area = showLink(oneAddressLink, c.width, c.height);

        auto image = screenshot(uiControlHandle(area));
        ASSERT_TRUE(image);

        const auto [x0, y0] = c.corner;
        const int last = 35 * c.module - 1;
        EXPECT_EQ(pixelAt(image.get(), x0, y0), white);                                  // border
        EXPECT_EQ(pixelAt(image.get(), x0 + 3 * c.module - 1, y0 + 3 * c.module - 1), white);  // last border module
        EXPECT_EQ(pixelAt(image.get(), x0 + 3 * c.module, y0 + 3 * c.module), black);    // module (3, 3): the finder's corner
        EXPECT_EQ(pixelAt(image.get(), x0 + last, y0 + last), white);                    // last module of the grid
        for (auto [x, y] : c.unpainted) {
            Rgb pixel = pixelAt(image.get(), x, y);
            EXPECT_NE(pixel, white) << x << ", " << y;
            EXPECT_NE(pixel, black) << x << ", " << y;
        }
    }
}

TEST_F(QrAreaTest, InstallAfterTheAreaIsDestroyedKeepsTheGridAndSkipsTheRedraw) {
    uiArea* area = showLink(oneAddressLink, 100, 100);
    uiControlDestroy(area);
    ASSERT_EQ(handler->area.get(), nullptr);

    installModuleGrid(*handler, std::make_unique<const ModuleGrid>(encodeModuleGrid("next")));

    EXPECT_EQ(handler->moduleGrid->side(), 21 + 6);
}

TEST_F(QrAreaTest, UpdateInstallsOnTheUiThreadAndIsDroppedOnceTheUiIsGone) {
    updateQrCode(51234, handler);
    EXPECT_EQ(handler->moduleGrid, nullptr);  // not before the loop runs it
    uiQuit();
    ASSERT_TRUE(runMainGuarded());
    ASSERT_NE(handler->moduleGrid, nullptr);
    const ModuleGrid* installed = handler->moduleGrid.get();

    uiUninit();
    updateQrCode(51234, handler);

    EXPECT_EQ(handler->moduleGrid.get(), installed);
}

TEST_F(QrAreaTest, AnUpdateForAHandlerAlreadyGoneIsDropped) {
    std::weak_ptr<QrAreaHandler> watch = handler;
    updateQrCode(51234, handler);
    handler.reset();  // the window went away while the grid was on its way
    ASSERT_TRUE(watch.expired());
    uiQuit();
    EXPECT_TRUE(runMainGuarded());
}

/// Addresses that the test changes while the refresh task reads them.
class ChangingAddresses {
public:
    explicit ChangingAddresses(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}

    void set(std::vector<std::string> addresses) {
        std::lock_guard lock(mutex_);
        addresses_ = std::move(addresses);
    }
    AddressSource source() {
        return [this] {
            std::lock_guard lock(mutex_);
            return addresses_;
        };
    }

private:
    std::mutex mutex_;
    std::vector<std::string> addresses_;
};

TEST_F(QrAreaTest, AChangedAddressReachesTheDrawnCodeUntilTheScopeIsCancelled) {
    const auto linkOf = [](const char* address) {
        return pairingLink(qrLinkPrefix, std::vector<std::string>{address}, 51234);
    };
    runtime::ThreadPool io("io", 2);
    auto scope = runtime::TaskScope::create(io.executor());
    ChangingAddresses addresses({"192.168.1.20"});
    uiWindow* window = uiNewWindow("Kestrova", 300, 260, 0);
    uiArea* area = uiNewArea(handler.get());
    uiWindowSetChild(window, area);

    startQrCodeRefresh(*scope, 51234, handler, area, addresses.source());
    ASSERT_NE(handler->moduleGrid, nullptr);  // the first one at once, before any loop
    const ModuleGrid* first = handler->moduleGrid.get();
    EXPECT_EQ(decodeWithZbar(screenshot(uiControlHandle(area)).get()), linkOf("192.168.1.20"));

    addresses.set({"10.0.0.7"});
    // Installs run inside the UI loop: run it until one has come.
    struct Watch {
        QrAreaHandler* handler;
        const ModuleGrid* first;
    } watch{handler.get(), first};
    kestrova::ui::SourceRef poll{g_timeout_source_new(5)};
    g_source_set_callback(
        poll.get(),
        +[](gpointer data) noexcept -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            if (watch->handler->moduleGrid.get() != watch->first) uiQuit();
            return G_SOURCE_CONTINUE;
        },
        &watch, nullptr);
    g_source_attach(poll.get(), nullptr);
    ASSERT_TRUE(runMainGuarded());
    EXPECT_EQ(decodeWithZbar(screenshot(uiControlHandle(area)).get()), linkOf("10.0.0.7"));

    uiUninit();  // installs from now on are dropped
    scope->cancel();
    runtime::runBlocking(scope->join());
}

}  // namespace
