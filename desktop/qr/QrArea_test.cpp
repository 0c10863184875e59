// The QR area: grid, layout arithmetic, drawing on a real display (read back
// and decoded by zbarimg) and the install that follows the area's life.
#include "desktop/qr/QrAreaHandler.hpp"
#include "desktop/qr/QrCodeUpdate.hpp"
#include "desktop/qr/PairingLink.hpp"
#include "platform/ui/testing/UiTestSupport.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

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

TEST(ModuleGrid, SymbolSitsInsideALightBorderOfThreeModules) {
    ModuleGrid grid = encodeModuleGrid(oneAddressLink);

    ASSERT_EQ(grid.side(), 29 + 6);  // a version 3 symbol
    for (int i = 0; i < grid.side(); ++i) {
        for (int border = 0; border < quietZone; ++border) {
            EXPECT_FALSE(grid.isDark(border, i) || grid.isDark(i, border) || grid.isDark(grid.side() - 1 - border, i) ||
                         grid.isDark(i, grid.side() - 1 - border));
        }
    }
    EXPECT_TRUE(grid.isDark(3, 3));  // the finder patterns' outer corners
    EXPECT_TRUE(grid.isDark(3, 31));
    EXPECT_TRUE(grid.isDark(31, 3));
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
        uiArea* area = uiNewArea(&handler);
        handler.area.watch(area);
        installModuleGrid(handler, std::make_unique<const ModuleGrid>(encodeModuleGrid(link)));
        uiWindowSetChild(window, area);
        return area;
    }

    QrAreaHandler handler;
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
    const std::string command = "zbarimg --quiet --raw '" + path.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, decltype(&pclose)> zbar{popen(command.c_str(), "r"), pclose};
    if (!zbar) return "(zbarimg did not start)";
    std::string text;
    char buffer[256];
    while (std::size_t read = std::fread(buffer, 1, sizeof buffer, zbar.get())) text.append(buffer, read);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST_F(QrAreaTest, DrawnCodeDecodesToTheLink) {
    const std::string link =
        pairingLink("https://kestrova.example", std::vector<std::string>{"192.168.1.20", "10.0.0.5"}, 51234);
    uiArea* area = showLink(link, 300, 260);

    auto image = screenshot(uiControlHandle(area));
    ASSERT_TRUE(image);

    EXPECT_EQ(decodeWithZbar(image.get()), link);
}

TEST_F(QrAreaTest, HundredUnitSquareGetsTwoUnitModulesFromTheTopLeft) {
    uiArea* area = showLink(oneAddressLink, 100, 100);

    auto image = screenshot(uiControlHandle(area));
    ASSERT_TRUE(image);

    const Rgb black{0, 0, 0};
    const Rgb white{255, 255, 255};
    EXPECT_EQ(pixelAt(image.get(), 0, 0), white);    // border
    EXPECT_EQ(pixelAt(image.get(), 5, 5), white);    // last border module
    EXPECT_EQ(pixelAt(image.get(), 6, 6), black);    // module (3, 3): the finder's corner
    EXPECT_EQ(pixelAt(image.get(), 69, 69), white);  // last module of the grid
    for (auto [x, y] : {std::pair{70, 70}, {99, 0}, {0, 99}, {99, 99}}) {
        Rgb unpainted = pixelAt(image.get(), x, y);
        EXPECT_NE(unpainted, white) << x << ", " << y;
        EXPECT_NE(unpainted, black) << x << ", " << y;
    }
}

TEST_F(QrAreaTest, InstallAfterTheAreaIsDestroyedKeepsTheGridAndSkipsTheRedraw) {
    uiArea* area = showLink(oneAddressLink, 100, 100);
    uiControlDestroy(area);
    ASSERT_EQ(handler.area.get(), nullptr);

    installModuleGrid(handler, std::make_unique<const ModuleGrid>(encodeModuleGrid("next")));

    EXPECT_EQ(handler.moduleGrid->side(), 21 + 6);
}

TEST_F(QrAreaTest, UpdateInstallsOnTheUiThreadAndIsDroppedOnceTheUiIsGone) {
    updateQrCode(51234, handler);
    EXPECT_EQ(handler.moduleGrid, nullptr);  // not before the loop runs it
    uiQuit();
    ASSERT_TRUE(runMainGuarded());
    ASSERT_NE(handler.moduleGrid, nullptr);
    const ModuleGrid* installed = handler.moduleGrid.get();

    uiUninit();
    updateQrCode(51234, handler);

    EXPECT_EQ(handler.moduleGrid.get(), installed);
}

TEST_F(QrAreaTest, RefreshInstallsNewGridsUntilItsScopeIsCancelled) {
    runtime::ThreadPool io("io", 2);
    auto scope = runtime::TaskScope::create(io.executor());
    uiWindow* window = uiNewWindow("Kestrova", 100, 100, 0);
    uiArea* area = uiNewArea(&handler);
    uiWindowSetChild(window, area);

    startQrCodeRefresh(*scope, 51234, handler, area);
    ASSERT_NE(handler.moduleGrid, nullptr);  // the first one at once, before any loop
    const ModuleGrid* first = handler.moduleGrid.get();
    scope->launch(refreshQrCode(51234, &handler, std::chrono::milliseconds(5)));  // a quicker twin
    struct Watch {
        QrAreaHandler* handler;
        const ModuleGrid* first;
    } watch{&handler, first};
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
    EXPECT_NE(handler.moduleGrid.get(), first);

    uiUninit();  // installs from now on are dropped
    scope->cancel();
    runtime::runBlocking(scope->join());
}

}  // namespace
