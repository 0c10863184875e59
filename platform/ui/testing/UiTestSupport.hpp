#pragma once
/// Test helpers for code on the UI layer: a fixture that starts and stops the
/// toolkit, a bounded wait that steps the GTK main context, and a screenshot
/// of a widget.
///
///   class MyTest : public kestrova::ui::testing::UiTest {};
///   TEST_F(MyTest, Draws) {
///       ...
///       ASSERT_TRUE(pumpUntil([&] { return drawn; }));
///       auto image = screenshot(uiControlHandle(area));
///   }
///
/// Thread-safety: UI thread only.

#include "platform/ui/GObjectRef.hpp"
#include "platform/ui/Ui.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace kestrova::ui::testing {

/// The startup notification id that every test program is started with, as
/// a launcher starts the program.
inline constexpr const char* launcherStartupId = "kestrova-test-launch";

/// Starts the toolkit for each test and stops it afterwards.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

/// Steps the default main context until `done` holds or a ten-second guard
/// expires; returns `done()`.
bool pumpUntil(const std::function<bool()>& done);

/// Runs `uiMain` with a ten-second guard that quits it; returns false when
/// the guard had to end the loop.
bool runMainGuarded();

/// Shows the widget's window, waits until the widget has been drawn on the
/// display, then draws the window once more into an image and returns the
/// widget's part of it: what the screen shows, whatever other windows cover.
GObjectRef<GdkPixbuf> screenshot(GtkWidget* widget);

/// One pixel of an RGB(A) image.
struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
    bool operator==(const Rgb&) const = default;
};
Rgb pixelAt(GdkPixbuf* image, int x, int y);

}  // namespace kestrova::ui::testing
