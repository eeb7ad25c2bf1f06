#pragma once

// Owners for what xcb hands out, and Qt's own connection to the X server.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// Replies, errors and keycode lists are malloc'ed by xcb: their owner free()s them.
struct XcbFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, XcbFreeDeleter>;

// Qt's connection, or null: no GUI application, not the xcb platform, or the offscreen
// platform (whose X11 interface exists but has no connection).
xcb_connection_t* qtXcbConnection();
