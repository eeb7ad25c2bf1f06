/*
 * Sends the root window up to two kinds of client message for a launch: a request to activate the
 * window, when the startup id carries a time, and then the text that ends the launch, cut into
 * pieces. Atoms and the root are asked from the server with blocking round trips on Qt's own
 * connection.
 */
#include "platform/x11/LaunchActivation.h"

#include <algorithm>
#include <cstring>

#include "platform/x11/XcbHandles.h"

namespace {
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const XcbPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The root is taken from the window itself, so the messages reach the screen it is on.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
    const XcbPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry ? geometry->root : xcb_window_t{XCB_WINDOW_NONE};
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, uint32_t mask,
                const xcb_client_message_event_t& event) {
    xcb_send_event(connection, 0, root, mask, reinterpret_cast<const char*>(&event));
}
}  // namespace

std::optional<uint32_t> launchTime(const QByteArray& startupId) {
    const qsizetype at = startupId.lastIndexOf("_TIME");
    // The last "_TIME" counts, as the text before it may contain the same word: "a_TIMEb_TIME1234"
    // gives 1234. Trailing text or a number beyond 32 bits fails the conversion; zero is refused
    // because X reads it as "current time", not as a click.
    if (at < 0) return std::nullopt;
    bool ok = false;
    const uint32_t time = startupId.mid(at + 5).toUInt(&ok);
    if (!ok || time == 0) return std::nullopt;
    return time;
}

QByteArray launchEndMessage(const QByteArray& startupId) {
    QByteArray quoted;
    for (const char c : startupId) {
        // An id of a"b becomes remove: ID="a\"b", so a quote inside the id does not end the value
        // early.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return "remove: ID=\"" + quoted + '"';
}

void activateForLaunch(xcb_window_t window, const QByteArray& startupId) {
    xcb_connection_t* connection = qtXcbConnection();
    if (!connection || window == XCB_WINDOW_NONE) return;
    const xcb_window_t root = rootOf(connection, window);
    if (root == XCB_WINDOW_NONE) return;

    // Without a time no activation is requested, but the launch is still ended below.
    if (const std::optional<uint32_t> time = launchTime(startupId)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom(connection, "_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 1;  // asked by an application
        event.data.data32[1] = *time;
        sendToRoot(connection, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   event);
    }

    // The text goes in 20-byte pieces, its closing NUL included; the first piece has a type
    // of its own.
    const QByteArray text = launchEndMessage(startupId);
    // A 10-character id with nothing to escape makes 23 characters, 24 bytes with the NUL: one
    // full piece and one of 4 bytes.
    const qsizetype length = text.size() + 1;
    constexpr qsizetype piece = sizeof(xcb_client_message_data_t);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = window;
    event.type = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    for (qsizetype sent = 0; sent < length; sent += piece) {
        // Clears the previous piece, so a short last one is padded with zeros.
        std::memset(event.data.data8, 0, piece);
        std::memcpy(event.data.data8, text.constData() + sent,
                    static_cast<size_t>(std::min(piece, length - sent)));
        sendToRoot(connection, root, XCB_EVENT_MASK_PROPERTY_CHANGE, event);
        event.type = more;
    }
    // The messages only sit in xcb's buffer until it is flushed.
    xcb_flush(connection);
}
