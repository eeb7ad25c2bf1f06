// Types keys into KWin through its fake-input protocol, which feeds KWin's own input
// pipeline (and so its global shortcuts) like a keyboard does.
//   fake-keys CODE...   evdev key codes: each is pressed in order, then all are released in
//                       reverse order (29 61 is Ctrl+F3)
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake-input-client-protocol.h"

namespace {
org_kde_kwin_fake_input* fakeInput = nullptr;

void global(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

// A roundtrip after each key: KWin has handled it before the next one comes.
bool key(wl_display* display, int code, bool pressed) {
    org_kde_kwin_fake_input_keyboard_key(
        fakeInput, static_cast<uint32_t>(code),
        pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    return wl_display_roundtrip(display) >= 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fake-keys CODE...\n");
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "fake-keys: no Wayland display\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, nullptr);
    wl_display_roundtrip(display);
    if (!fakeInput) {
        std::fprintf(stderr, "fake-keys: the compositor offers no org_kde_kwin_fake_input v4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "kelto tests", "typing test keys");
    bool ok = wl_display_roundtrip(display) >= 0;
    for (int i = 1; ok && i < argc; ++i) ok = key(display, std::atoi(argv[i]), true);
    for (int i = argc - 1; ok && i >= 1; --i) ok = key(display, std::atoi(argv[i]), false);
    org_kde_kwin_fake_input_destroy(fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (!ok) std::fprintf(stderr, "fake-keys: the compositor connection failed\n");
    return ok ? 0 : 1;
}
