#pragma once
/// Keeps the toolkit from loading a GL driver: GTK would map one just to probe
/// the display, and nothing here draws with GL. The switch is for this
/// process alone: the programs it starts get the user's environment (see
/// platform/posix/ChildEnvironment.hpp).
///
///   int main() { kestrova::ui::turnGlOff(); ... uiInit(&options); ... }
///
/// Thread-safety: call once, first thing in `main`, before any other thread
/// starts (it changes the environment) and before `uiInit`.

#include "platform/posix/ChildEnvironment.hpp"

namespace kestrova::ui {

inline void turnGlOff() { kestrova::platform::setForThisProcessOnly("GDK_GL", "disable"); }

}  // namespace kestrova::ui
