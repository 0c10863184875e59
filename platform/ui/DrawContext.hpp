#pragma once
/// What a draw callback paints on: the cairo context of one draw pass.
///
///   uiDrawContext context{cr};
///   params.context = &context;
///
/// Thread-safety: UI thread only, for the length of the draw callback.

#include <cairo.h>

struct uiDrawContext {
    cairo_t* cairo;
};
