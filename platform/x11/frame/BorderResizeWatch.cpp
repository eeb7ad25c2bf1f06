#include "platform/x11/frame/BorderResizeWatch.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/x11/XcbHandles.h"

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
    const XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()),
        nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The 32-bit list of `type` in `property` of `window`; empty if it is not there.
std::vector<uint32_t> propertyList(xcb_connection_t* connection, xcb_window_t window,
                                   xcb_atom_t property, xcb_atom_t type) {
    const XcbPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->type != type || reply->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// An EWMH window manager runs: the root names its check window, which names itself (a
// manager that died leaves the root's property behind, naming a window that is gone).
bool ewmhManagerRuns(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t check) {
    const std::vector<uint32_t> named = propertyList(connection, root, check, XCB_ATOM_WINDOW);
    return named.size() == 1 && propertyList(connection, named[0], check, XCB_ATOM_WINDOW) == named;
}

bool contains(const std::vector<uint32_t>& atoms, xcb_atom_t atom) {
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

}  // namespace

BorderResizeWatch::BorderResizeWatch(QWidget* window) : QObject(window), m_window(window) {
    xcb_connection_t* connection = qtXcbConnection();
    if (!connection) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    m_allowedActions = internAtom(connection, "_NET_WM_ALLOWED_ACTIONS");
    m_resizeAction = internAtom(connection, "_NET_WM_ACTION_RESIZE");
    const xcb_atom_t managerCheck = internAtom(connection, "_NET_SUPPORTING_WM_CHECK");
    if (!screen || !m_allowedActions || !m_resizeAction || !managerCheck) {
        m_silentManager = true;
        return;
    }
    // Some manager holds the root's substructure redirection; with none, the border is ours
    // until one comes, and then it reads the Motif hints as it takes the window.
    const XcbPtr<xcb_get_window_attributes_reply_t> root(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, screen->root), nullptr));
    const bool managed =
        root && (root->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0;
    m_silentManager = managed && !ewmhManagerRuns(connection, screen->root, managerCheck);
    // Its verdict on our window arrives as a change of the window's properties, which Qt
    // selects itself.
    qApp->installNativeEventFilter(this);
    m_filtering = true;
}

BorderResizeWatch::~BorderResizeWatch() {
    if (m_filtering) qApp->removeNativeEventFilter(this);
}

bool BorderResizeWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                          qintptr* result) {
    Q_UNUSED(result);
    if (m_resizeSeen || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_PROPERTY_NOTIFY) return false;
    const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
    xcb_connection_t* connection = qtXcbConnection();
    if (!connection) return false;
    if (change->atom == m_allowedActions && m_window->windowHandle() &&
        change->window == static_cast<xcb_window_t>(m_window->winId()) &&
        contains(propertyList(connection, change->window, m_allowedActions, XCB_ATOM_ATOM),
                 m_resizeAction)) {
        m_resizeSeen = true;
        emit borderResizesChanged();
    }
    return false;  // Qt needs it too
}
