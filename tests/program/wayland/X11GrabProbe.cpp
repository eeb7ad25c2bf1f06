// Takes the player's own Ctrl+F3 grab on $DISPLAY (through X11KeyGrab) and reports on
// stdout: "grabbed" or "refused" first, then "pressed" for every Ctrl+F3 the grab receives.
// With --window it also maps a small window, so an X11 window can hold the focus.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/x11/hotkey/WindowsShortcut.h"
#include "platform/x11/hotkey/X11KeyGrab.h"

int main(int argc, char** argv) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 2;
    if (argc > 1 && std::strcmp(argv[1], "--window") == 0) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_map_window(connection, window);
        xcb_flush(connection);
    }
    const auto grab = X11KeyGrab::take(connection, *chordFromWindowsShortcut(0x4072));
    std::printf("%s\n", grab ? "grabbed" : "refused");
    std::fflush(stdout);
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS && grab &&
            grab->matches(*reinterpret_cast<xcb_key_press_event_t*>(event))) {
            std::printf("pressed\n");
            std::fflush(stdout);
        }
        std::free(event);
    }
    return 0;
}
