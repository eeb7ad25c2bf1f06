// A launch handed to a mapped window, against the real X server (Xvfb): what reaches the root
// window is read by a second client, as a window manager and a launcher's monitor read it.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/widgets/WindowActivation.h"
#include "platform/x11/LaunchActivation.h"
#include "tests/kits/EventLoopWait.h"

namespace {

// Before the shared main creates the QApplication: the real X server.
const bool g_platformChosen = [] { return setenv("QT_QPA_PLATFORM", "xcb", 0) == 0; }();

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_atom_t atomNamed(xcb_connection_t* c, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

struct Activation {
    xcb_window_t window;
    uint32_t source;
    uint32_t time;
};

// What the root window is told, as a window manager and a launcher's monitor see it.
class RootListener {
public:
    RootListener() : m_c(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_c.get())) return;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_c.get())).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_c.get(), root, XCB_CW_EVENT_MASK, &mask);
        m_active = atomNamed(m_c.get(), "_NET_ACTIVE_WINDOW");
        m_begin = atomNamed(m_c.get(), "_NET_STARTUP_INFO_BEGIN");
        m_more = atomNamed(m_c.get(), "_NET_STARTUP_INFO");
        m_ok = true;
    }
    bool ok() const { return m_ok; }

    // Reads until a whole startup message has come (or 3 s pass); returns it.
    std::optional<std::string> waitForStartupMessage() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::string text;
        bool begun = false;
        while (std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(m_c.get()), &std::free);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event.get());
            if (message->type == m_active) {
                activations.push_back(
                    {message->window, message->data.data32[0], message->data.data32[1]});
            } else if (message->type == m_begin || (begun && message->type == m_more)) {
                begun = true;
                const char* piece = reinterpret_cast<const char*>(message->data.data8);
                const size_t n = strnlen(piece, 20);
                text.append(piece, n);
                if (n < 20) return text;
            }
        }
        return std::nullopt;
    }

    std::vector<Activation> activations;

private:
    Connection m_c;
    bool m_ok = false;
    xcb_atom_t m_active = XCB_ATOM_NONE, m_begin = XCB_ATOM_NONE, m_more = XCB_ATOM_NONE;
};

TEST(LaunchActivation, TheLaunchTimeAndTheQuotedId) {
    struct Case {
        const char* id;
        std::optional<uint32_t> time;
        const char* message;
    } const cases[] = {
        {"gio-4242-host_TIME98765", 98765, R"(remove: ID="gio-4242-host_TIME98765")"},
        {R"(a "quoted" \ id)", std::nullopt, R"(remove: ID="a \"quoted\" \\ id")"},
        {"no-time_TIMEsoon", std::nullopt, R"(remove: ID="no-time_TIMEsoon")"},
        {"zero_TIME0", std::nullopt, R"(remove: ID="zero_TIME0")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(launchTime(c.id), c.time);
        EXPECT_EQ(launchEndMessage(c.id).toStdString(), c.message);
    }
}

// A window in the background is asked to the front at the launcher's click, and the launch
// is ended; a message longer than one piece comes whole.
TEST(LaunchActivation, AShownWindowIsActivatedAtTheLaunchsTimeAndTheLaunchEnds) {
    RootListener root;
    ASSERT_TRUE(root.ok());
    QWidget window;
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }, 2000));
    const auto id = QByteArrayLiteral("kelto-test-launch-of-a-file_TIME123456");
    activateForLaunch(static_cast<xcb_window_t>(window.winId()), id);
    const std::optional<std::string> text = root.waitForStartupMessage();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"(remove: ID="kelto-test-launch-of-a-file_TIME123456")");
    ASSERT_EQ(root.activations.size(), 1u);
    EXPECT_EQ(root.activations[0].window, window.winId());
    EXPECT_EQ(root.activations[0].source, 1u);  // an application asks
    EXPECT_EQ(root.activations[0].time, 123456u);
}

// The hidden window of background mode comes back with a startup id the same way; an id
// without a time still ends its launch.
TEST(LaunchActivation, AHiddenWindowBroughtBackEndsItsLaunch) {
    RootListener root;
    ASSERT_TRUE(root.ok());
    QWidget window;
    window.show();
    ASSERT_TRUE(processEventsUntil([&] { return window.isVisible(); }, 2000));
    window.hide();
    bringWindowBack(window, QStringLiteral("kelto-hidden"));
    EXPECT_TRUE(window.isVisible());
    const std::optional<std::string> text = root.waitForStartupMessage();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"(remove: ID="kelto-hidden")");
}

}  // namespace
