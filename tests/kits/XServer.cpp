/*
 * Answers questions about windows and pixels over one xcb connection. A query sends its request
 * and blocks for the reply; errors are not collected, so a request that fails, say on a window
 * already gone, shows up as a null reply and becomes the method's empty answer. Window manager
 * facts go through atom() for the name and property() for the raw bytes, which the caller decodes.
 */
#include "tests/kits/XServer.h"

#include <QThread>
#include <cstdlib>
#include <cstring>

namespace {
// xcb allocates replies with malloc and leaves them to the caller, so they need free(), not
// delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
}  // namespace

namespace {
QString connectionErrorText(int code) {
    switch (code) {
        case XCB_CONN_ERROR:
            return QStringLiteral("the connection was refused or broke");
        case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
            return QStringLiteral("an extension is not supported");
        case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
            return QStringLiteral("out of memory");
        case XCB_CONN_CLOSED_PARSE_ERR:
            return QStringLiteral("DISPLAY cannot be parsed");
        case XCB_CONN_CLOSED_INVALID_SCREEN:
            return QStringLiteral("no such screen");
        default:
            return QStringLiteral("xcb error %1").arg(code);
    }
}
}  // namespace

XServer::XServer() {
    // Once more after a pause: a display that is still starting (or busy accepting a burst
    // of clients) refuses now and then.
    for (int attempt = 0; attempt < 2 && !m_connection; ++attempt) {
        if (attempt > 0) QThread::msleep(500);
        // xcb_connect returns an object even on failure: the error has to be asked for, and the
        // failed object still has to be disconnected.
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (const int code = xcb_connection_has_error(c)) {
            m_error = QStringLiteral("cannot connect to the X server in DISPLAY=%1: %2")
                          .arg(qEnvironmentVariable("DISPLAY"), connectionErrorText(code));
            xcb_disconnect(c);
            continue;
        }
        m_connection.reset(c);
        // Drops the message of a failed first attempt, so that error() is empty once connected.
        m_error.clear();
    }
}

// The first screen's root, read from the setup data received on connecting, without a round trip.
xcb_window_t XServer::root() const {
    if (!m_connection) return XCB_WINDOW_NONE;
    return xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data->root;
}

// The 0 lets the server create an atom it does not know yet, so a name nobody has used gives a
// valid atom whose property is simply absent.
xcb_atom_t XServer::atom(const char* name) {
    if (!m_connection) return xcb_atom_t(XCB_ATOM_NONE);
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection.get(),
        xcb_intern_atom(m_connection.get(), 0, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// No value means no such property or no such window. A property of another type comes back as an
// empty array instead, which is why callers check the size before copying. The length limit counts
// 32-bit units: 1 << 16 of them are 262144 bytes, and anything beyond is cut off.
std::optional<QByteArray> XServer::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (!m_connection) return std::nullopt;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_connection.get(), xcb_get_property(m_connection.get(), 0, window, name, type, 0, 1 << 16),
        nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

bool XServer::windowManagerRunning() {
    const std::optional<QByteArray> check =
        property(root(), atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW);
    if (!check || check->size() < 4) return false;
    xcb_window_t window = 0;
    std::memcpy(&window, check->constData(), sizeof window);
    // The property can outlast the window manager that set it, so the window it names must still
    // exist.
    return exists(window);
}

bool XServer::exists(xcb_window_t window) {
    if (!m_connection) return false;
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        m_connection.get(), xcb_get_window_attributes(m_connection.get(), window), nullptr));
    return reply != nullptr;
}

bool XServer::viewable(xcb_window_t window) {
    if (!m_connection) return false;
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        m_connection.get(), xcb_get_window_attributes(m_connection.get(), window), nullptr));
    // Viewable also requires every ancestor to be mapped; a mapped window inside an unmapped
    // parent does not count.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool XServer::isPopup(xcb_window_t window) {
    if (!m_connection) return false;
    Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        m_connection.get(), xcb_get_window_attributes(m_connection.get(), window), nullptr));
    return reply && reply->override_redirect;
}

int XServer::wmState(xcb_window_t window) {
    const xcb_atom_t wmStateAtom = atom("WM_STATE");
    // The property's type is the WM_STATE atom itself, hence the same atom twice. Only the first
    // 32-bit value, the state, is copied out below.
    const std::optional<QByteArray> value = property(window, wmStateAtom, wmStateAtom);
    if (!value || value->size() < 4) return -1;
    uint32_t state = 0;
    std::memcpy(&state, value->constData(), sizeof state);
    return static_cast<int>(state);
}

bool XServer::isTransient(xcb_window_t window) {
    return property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).has_value();
}

QString XServer::title(xcb_window_t window) {
    if (auto name = property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")))
        return QString::fromUtf8(*name);
    if (auto name = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING))
        return QString::fromLatin1(*name);
    return {};
}

QRect XServer::geometryOnRoot(xcb_window_t window) {
    if (!m_connection) return {};
    xcb_connection_t* c = m_connection.get();
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // The geometry reply's own x and y are relative to the parent, which may be a window manager's
    // frame, so the window's corner (0, 0) is translated to the root instead.
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr));
    if (!geometry || !origin) return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QRect XServer::frameOnRoot(xcb_window_t window) {
    const std::optional<QByteArray> extents =
        property(window, atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL);
    if (!extents || extents->size() != 16) return {};
    uint32_t e[4];  // left, right, top, bottom
    std::memcpy(e, extents->constData(), sizeof e);
    // The casts come before the minus because negating an unsigned value would wrap. Extents 1, 1,
    // 20, 5 around a 200x150 window at (100, 100) give 202x175 at (99, 80).
    return geometryOnRoot(window).adjusted(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
}

// The size as it was on connecting; a later resize of the screen does not show here.
QSize XServer::screenSize() {
    if (!m_connection) return {};
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
    return QSize(screen->width_in_pixels, screen->height_in_pixels);
}

QImage XServer::grab(const QRect& area) {
    if (!m_connection) return {};
    xcb_connection_t* c = m_connection.get();
    Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), ~0u),
        nullptr));
    // Xvfb's 24-bit screen: 32 bits per pixel, B G R x in memory, as QImage::Format_RGB32.
    const qsizetype bytes = qsizetype(area.width()) * area.height() * 4;
    // The exact length guards the copy below: a 4x4 area must bring 64 bytes, and a screen with
    // another pixel layout gives a null image.
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) != bytes) return {};
    QImage image(area.size(), QImage::Format_RGB32);
    const uint8_t* data = xcb_get_image_data(reply.get());
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(image.scanLine(y), data + qsizetype(y) * area.width() * 4,
                    size_t(area.width()) * 4);
    return image;
}

uint16_t XServer::modifierState() {
    if (!m_connection) return 0;
    Reply<xcb_query_pointer_reply_t> reply(xcb_query_pointer_reply(
        m_connection.get(), xcb_query_pointer(m_connection.get(), root()), nullptr));
    // The mask carries mouse buttons from 0x100 up; the low eight bits are the modifiers. Ctrl
    // with button 1 held reads 0x104 and returns 0x4.
    return reply ? reply->mask & 0xFF : 0;
}
