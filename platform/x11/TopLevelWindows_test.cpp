// Finding a top-level window by its exact title and mapping it again, on the
// test display without a window manager.
#include "platform/x11/TopLevelWindows.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
// After gtest: Xlib's macros (None, Bool) would break its templates.
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using kestrova::platform::x11::restoreWindowTitled;

class TopLevelWindowsTest : public testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) GTEST_SKIP() << "no X display";
    }
    void TearDown() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    /// An unmapped top-level window with `title`.
    Window makeWindow(const std::string& title) {
        Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XStoreName(display_, window, title.c_str());
        XSync(display_, False);
        return window;
    }

    bool isMapped(Window window) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, window, &attributes);
        return attributes.map_state != IsUnmapped;
    }

    Display* display_ = nullptr;
    const std::string title_ = "Kestrova test " + std::to_string(::getpid());
};

TEST_F(TopLevelWindowsTest, MapsTheWindowWithExactlyThatTitle) {
    Window near = makeWindow(title_ + " ");
    Window exact = makeWindow(title_);

    EXPECT_TRUE(restoreWindowTitled(title_));
    XSync(display_, False);

    EXPECT_TRUE(isMapped(exact));
    EXPECT_FALSE(isMapped(near));
    XDestroyWindow(display_, near);
    XDestroyWindow(display_, exact);
}

TEST_F(TopLevelWindowsTest, NoSuchWindowOrNoDisplayFindsNothing) {
    EXPECT_FALSE(restoreWindowTitled(title_ + " absent"));

    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":9999", 1);
    const bool found = restoreWindowTitled(title_);
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_FALSE(found);
}

}  // namespace
