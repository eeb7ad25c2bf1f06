// Against the real X server (Xvfb): keys are typed with xdotool (XTEST), rival clients are
// separate xcb connections. Only the focus test shows a window; the rest run windowless.

#include <QtGui/qguiapplication_platform.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/x11/XcbHandles.h"
#include "platform/x11/hotkey/WindowsShortcut.h"
#include "platform/x11/hotkey/X11GlobalHotKey.h"
#include "tests/kits/EventLoopWait.h"

namespace {

// Runs before the shared main creates the QApplication: these tests need the real X server
// (the offscreen child below asks for offscreen explicitly).
const bool g_platformChecked = [] {
    // The final 0 keeps a platform already set in the environment. The offscreen child therefore
    // stays on "offscreen" and skips the DISPLAY check below.
    setenv("QT_QPA_PLATFORM", "xcb", 0);
    const char* display = std::getenv("DISPLAY");
    if (std::strcmp(std::getenv("QT_QPA_PLATFORM"), "xcb") == 0 && (!display || !*display)) {
        std::fprintf(stderr,
                     "test_hotkey: DISPLAY is not set. This test needs an X server: run it "
                     "under scripts/with-test-servers.\n");
        // This runs during static initialization, so without a display the whole binary ends with
        // status 1 before any test starts.
        std::exit(1);
    }
    return true;
}();

// Disconnecting makes the server drop the client's grabs, so the lifetime of a Connection is also
// the lifetime of whatever a rival holds.
struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb_connect returns an object even when it fails, so the error has to be asked for. On failure
// the caller gets null and the broken connection is still disconnected here.
Connection connectToServer() {
    Connection c(xcb_connect(nullptr, nullptr));
    return xcb_connection_has_error(c.get()) ? nullptr : std::move(c);
}

// The root of the first screen. A grab placed on it applies whichever window below it has the
// focus.
xcb_window_t rootOf(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

// The symbol table is built anew on each call, so a mapping changed earlier in the test is seen.
// If several keys carry the symbol only the first keycode is returned, and 0 if none does.
xcb_keycode_t keycodeOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(c), &xcb_key_symbols_free);
    XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    return codes ? codes.get()[0] : XCB_NO_SYMBOL;
}

// 0 when granted, else the X error code (10 = BadAccess).
int grabKey(xcb_connection_t* c, uint16_t modifiers, xcb_keycode_t key) {
    // The checked request waits for the server's answer: on return the grab is in force or
    // refused, and the error comes back here instead of landing in the event queue.
    XcbPtr<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_grab_key_checked(c, 1, rootOf(c), modifiers, key,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return error ? error->error_code : 0;
}

// Whether no other client holds any combination of this key: AnyModifier collides with all.
bool keyIsFree(xcb_keysym_t keysym) {
    Connection probe = connectToServer();
    // Without a connection the key counts as not free, so the check in SetUp fails instead of
    // passing unproved.
    if (!probe) return false;
    const xcb_keycode_t key = keycodeOf(probe.get(), keysym);
    return grabKey(probe.get(), XCB_MOD_MASK_ANY, key) == 0;  // released by the disconnect
}

// The low eight bits are Shift, Lock, Control and Mod1 to Mod5; the pointer buttons above them are
// cut off. Num Lock with Caps Lock reads 0x10 | 0x02 = 0x12. A missing reply reads as 0, like no
// modifiers at all.
uint16_t modifierState(xcb_connection_t* c) {
    XcbPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, rootOf(c)), nullptr));
    return reply ? reply->mask & 0xFF : 0;
}

// Lets late duplicates and asynchronous X errors show up before a test counts.
void drainEvents(xcb_connection_t* c) {
    // The reply itself is unused. Waiting for it makes the server finish earlier requests of this
    // connection, so their events and errors have arrived before the event loop runs.
    XcbPtr<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    processEventsFor(150);
}

// Blocks until xdotool has exited. ASSERT needs a void function and leaves only this one, so after
// a failure the calling test still goes on.
void type(const QString& keys) {
    ASSERT_EQ(QProcess::execute("xdotool", {"key", keys}), 0)
        << "xdotool key " << keys.toStdString();
}

// Everything written to stderr, and every Qt message, while it lives.
class SilenceWatch {
public:
    // Descriptor 2 itself is redirected, so output that bypasses Qt is caught too. The flush comes
    // first so that text already buffered goes to the old stderr and isn't counted.
    SilenceWatch() : m_file(std::tmpfile()) {
        std::fflush(stderr);
        m_savedFd = dup(STDERR_FILENO);
        dup2(fileno(m_file.get()), STDERR_FILENO);
        s_messages.clear();
        // Qt takes a plain function pointer here, so the lambda can't capture and the text goes to
        // a static string. Two watches alive at once would therefore mix their messages.
        m_previousHandler = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { s_messages += text; });
    }
    ~SilenceWatch() { finish(); }

    // Can be called repeatedly: a negative m_savedFd marks the work as done, so the destructor
    // after an explicit call changes nothing and later calls return the same text.
    QString finish() {
        if (m_savedFd < 0) return m_text;
        qInstallMessageHandler(m_previousHandler);
        // Flushed while descriptor 2 still points at the file; otherwise buffered text would
        // escape to the restored stderr and be missed.
        std::fflush(stderr);
        dup2(m_savedFd, STDERR_FILENO);
        close(m_savedFd);
        m_savedFd = -1;
        // The duplicated descriptor shares its offset with m_file, which stands at the end after
        // the writes.
        std::rewind(m_file.get());
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_file.get())) > 0)
            m_text += QString::fromLocal8Bit(buffer, qsizetype(n));
        // Qt messages follow the raw output whatever their real order, which is enough for a check
        // that nothing was printed.
        m_text += s_messages;
        return m_text;
    }

private:
    struct FileCloser {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    static inline QString s_messages;
    std::unique_ptr<FILE, FileCloser> m_file;
    int m_savedFd = -1;
    QtMessageHandler m_previousHandler = nullptr;
    QString m_text;
};

// Each test gets a fresh m_key, whose destruction must release its grabs before the next SetUp
// checks that F3 is free.
class X11GlobalHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_NE(qtXcbConnection(), nullptr);
        ASSERT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "the grab must work windowless";
        ASSERT_TRUE(keyIsFree(XK_F3)) << "a previous test left Ctrl+F3 grabbed";
        // No context object is needed for the captured this, because the sender is a member and
        // dies with the fixture.
        QObject::connect(&m_key, &X11GlobalHotKey::hotKeyPressed, [this] { ++m_presses; });
    }

    // Types the keys, then Ctrl+F3 as a marker: events come in order, so once the marker's
    // press is in, every earlier key has been seen.
    int pressesFor(const QStringList& keys) {
        // Needs m_key active on Ctrl+F3, since the marker's own press is subtracted. With no keys,
        // 0 means that the chord fired exactly once; -1 means that the marker never arrived.
        m_presses = 0;
        for (const QString& k : keys) type(k);
        type("ctrl+F3");
        processEventsUntil([this] { return m_presses > 0; }, 3000);
        drainEvents(qtXcbConnection());
        return m_presses - 1;
    }

    X11GlobalHotKey m_key;
    int m_presses = 0;
};

// Pairs a shortcut value with the xdotool keys that should trigger it.
struct ChordCase {
    int shortcut;
    const char* xdotoolKeys;
};
// GoogleTest finds this by argument type and shows the keys in failure output instead of raw
// bytes.
void PrintTo(const ChordCase& c, std::ostream* os) { *os << c.xdotoolKeys; }

class X11GlobalHotKeyChords : public X11GlobalHotKeyTest,
                              public ::testing::WithParamInterface<ChordCase> {};

TEST_P(X11GlobalHotKeyChords, FiresExactlyOncePerPress) {
    m_key.setHotKey(GetParam().shortcut);
    ASSERT_TRUE(m_key.setActive(true));
    EXPECT_TRUE(m_key.isActive());
    EXPECT_TRUE(m_key.isRegistered());

    type(GetParam().xdotoolKeys);
    EXPECT_TRUE(processEventsUntil([this] { return m_presses > 0; }, 3000)) << "no hotKeyPressed";
    // The wait ends at the first press, so a duplicate could still be on its way. It has to arrive
    // before the exact count is checked.
    drainEvents(qtXcbConnection());
    EXPECT_EQ(m_presses, 1);
}

// Read against the key strings, the high bits are modifiers: 0x8000 alt, 0x4000 ctrl, 0x2000
// shift. So 0xA04B is alt and shift with 0x4B for K, and 0x0070 is F1 alone, a chord with no
// modifier.
INSTANTIATE_TEST_SUITE_P(Table, X11GlobalHotKeyChords,
                         ::testing::Values(ChordCase{kCtrlF3Shortcut, "ctrl+F3"},
                                           ChordCase{0xA04B, "alt+shift+k"},
                                           ChordCase{0x4037, "ctrl+7"},
                                           ChordCase{0x207B, "shift+F12"},
                                           ChordCase{0x0070, "F1"}));

TEST_F(X11GlobalHotKeyTest, OtherModifierCombinationsDoNotFire) {
    m_key.setHotKey(kCtrlF3Shortcut);
    ASSERT_TRUE(m_key.setActive(true));
    // Each chord differs from Ctrl+F3 in one respect: a modifier missing, one too many, or another
    // key. Only the marker may count.
    EXPECT_EQ(pressesFor({"F3", "ctrl+shift+F3", "ctrl+alt+F3", "ctrl+F4"}), 0);
}

// With our own window focused, unmatched keys reach it as ordinary key events, so the filter
// itself must tell the chord apart; the chord is ours alone and never reaches the widget.
TEST(X11GlobalHotKeyFocused, OwnWindowGetsOtherKeysButNotTheChord) {
    struct KeyCounter : QWidget {
        QList<QKeyCombination> keys;
        void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->keyCombination()); }
    };
    auto window = std::make_unique<KeyCounter>();
    window->setFocusPolicy(Qt::StrongFocus);
    window->resize(200, 100);
    window->show();
    window->activateWindow();
    // xdotool types into whatever has the focus, so nothing is typed before the widget has it.
    ASSERT_TRUE(processEventsUntil([&] { return window->hasFocus(); }, 3000));

    X11GlobalHotKey key;
    int presses = 0;
    QObject::connect(&key, &X11GlobalHotKey::hotKeyPressed, [&] { ++presses; });
    key.setHotKey(kCtrlF3Shortcut);
    ASSERT_TRUE(key.setActive(true));

    type("ctrl+F3");
    type("F3");  // the marker: once the widget has it, the chord has been seen
    ASSERT_TRUE(processEventsUntil([&] { return !window->keys.isEmpty(); }, 3000));
    drainEvents(qtXcbConnection());
    EXPECT_EQ(presses, 1);
    // The widget may also get the press of Control that opens the chord, so the last entry is
    // checked and not the length of the list.
    EXPECT_EQ(window->keys.value(window->keys.size() - 1), QKeyCombination(Qt::Key_F3));
    EXPECT_FALSE(window->keys.contains(QKeyCombination(Qt::ControlModifier, Qt::Key_F3)));
}

struct LockCase {
    QStringList lockKeys;
    uint16_t expectedBits;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.lockKeys.join('+').toStdString(); }

class X11GlobalHotKeyLocks : public X11GlobalHotKeyTest,
                             public ::testing::WithParamInterface<LockCase> {};

TEST_P(X11GlobalHotKeyLocks, FiresWithLockKeysOn) {
    m_key.setHotKey(kCtrlF3Shortcut);
    ASSERT_TRUE(m_key.setActive(true));
    Connection observer = connectToServer();
    ASSERT_TRUE(observer);
    // Lock keys toggle: typing one that was already on would turn it off and reverse the case.
    ASSERT_EQ(modifierState(observer.get()), 0) << "a lock key was already on";

    for (const QString& lock : GetParam().lockKeys) type(lock);
    // Types each lock key a second time to turn it off, even when an assertion leaves the test
    // early. Otherwise the server would keep the locks on for later tests.
    struct Restore {
        const QStringList& keys;
        ~Restore() {
            for (const QString& lock : keys) QProcess::execute("xdotool", {"key", lock});
        }
    } restore{GetParam().lockKeys};
    // Proves that the locks really took effect; without this the test could pass with none on.
    ASSERT_EQ(modifierState(observer.get()), GetParam().expectedBits);

    m_presses = 0;
    type("ctrl+F3");
    EXPECT_TRUE(processEventsUntil([this] { return m_presses > 0; }, 3000)) << "no hotKeyPressed";
    drainEvents(qtXcbConnection());
    EXPECT_EQ(m_presses, 1);
    // The locks stay ignored only for the chord itself.
    EXPECT_EQ(pressesFor({"F3", "ctrl+shift+F3"}), 0);
}

// On Xvfb Num Lock is Mod2.
INSTANTIATE_TEST_SUITE_P(Table, X11GlobalHotKeyLocks,
                         ::testing::Values(LockCase{{"Num_Lock"}, XCB_MOD_MASK_2},
                                           LockCase{{"Caps_Lock"}, XCB_MOD_MASK_LOCK},
                                           LockCase{{"Num_Lock", "Caps_Lock"},
                                                    XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK}));

// Which combination the rival holds decides which of our grabs fails: the first one taken,
// one in the middle, the last.
class X11GlobalHotKeyTaken : public X11GlobalHotKeyTest,
                             public ::testing::WithParamInterface<uint16_t> {};

// The rival takes one combination before m_key asks, so activation meets a refusal partway through
// or at its start or end, depending on the parameter.
TEST_P(X11GlobalHotKeyTaken, HeldByAnotherClientStaysUnregisteredSilentlyAndTakesNothing) {
    Connection rival = connectToServer();
    ASSERT_TRUE(rival);
    const xcb_keycode_t f3 = keycodeOf(rival.get(), XK_F3);
    ASSERT_EQ(grabKey(rival.get(), GetParam(), f3), 0);

    m_key.setHotKey(kCtrlF3Shortcut);
    SilenceWatch watch;
    const bool registered = m_key.setActive(true);
    // Errors can arrive after setActive has returned, so they are drained while the watch still
    // listens.
    drainEvents(qtXcbConnection());
    const QString printed = watch.finish();

    EXPECT_FALSE(registered);
    EXPECT_FALSE(m_key.isRegistered());
    // isActive tells what was asked for and isRegistered what was obtained, so a refused key is
    // active but not registered.
    EXPECT_TRUE(m_key.isActive());
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();

    // The grabs that did succeed were handed back.
    rival.reset();
    // The rival has to go first because its own grab would make the key look taken. A combination
    // still held after that would be one m_key kept.
    EXPECT_TRUE(keyIsFree(XK_F3));
    // And the key works once it is free and asked for again.
    ASSERT_TRUE(m_key.setActive(true));
    EXPECT_EQ(pressesFor({}), 0);
    EXPECT_EQ(m_presses, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, X11GlobalHotKeyTaken,
                         ::testing::Values(uint16_t(XCB_MOD_MASK_CONTROL),
                                           uint16_t(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK),
                                           uint16_t(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK |
                                                    XCB_MOD_MASK_2)));

TEST(X11GlobalHotKeyRelease, DeactivationAndDestructionHandTheKeyBack) {
    Connection rival = connectToServer();
    ASSERT_TRUE(rival);
    const xcb_keycode_t f3 = keycodeOf(rival.get(), XK_F3);
    {
        X11GlobalHotKey key;
        key.setHotKey(kCtrlF3Shortcut);
        ASSERT_TRUE(key.setActive(true));
        // A refused grab leaves the rival with nothing, so the keyIsFree checks that follow depend
        // on key alone.
        EXPECT_EQ(grabKey(rival.get(), XCB_MOD_MASK_CONTROL, f3), 10) << "expected BadAccess";
        EXPECT_FALSE(keyIsFree(XK_F3));

        // setActive returns whether the key is registered, so false is the expected answer to a
        // deactivation.
        EXPECT_FALSE(key.setActive(false));
        EXPECT_FALSE(key.isActive());
        EXPECT_TRUE(keyIsFree(XK_F3));

        // Taken again so that the end of the scope destroys an object that still holds its grab.
        ASSERT_TRUE(key.setActive(true));
        EXPECT_FALSE(keyIsFree(XK_F3));
    }
    EXPECT_TRUE(keyIsFree(XK_F3));
}

TEST(X11GlobalHotKeyRelease, ChangingTheKeyMovesTheGrab) {
    X11GlobalHotKey key;
    key.setHotKey(kCtrlF3Shortcut);
    ASSERT_TRUE(key.setActive(true));
    // Setting another key while active moves the grab at once, with no second setActive.
    key.setHotKey(0x4073);  // Ctrl+F4
    EXPECT_TRUE(key.isRegistered());
    EXPECT_TRUE(keyIsFree(XK_F3));
    EXPECT_FALSE(keyIsFree(XK_F4));
}

// Changes the server's keyboard mapping for a few keycodes, as a layout change would, and puts
// it back when it goes.
class KeyboardMapping {
public:
    // The connection is borrowed and used again in the destructor, so it must outlive this object.
    explicit KeyboardMapping(xcb_connection_t* c) : m_c(c) {}
    ~KeyboardMapping() {
        // Undone in reverse, so a keycode set twice ends on its first saved symbols: after set(c,
        // A) and set(c, B) it gets A back, then the original.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) write(it->first, it->second);
        drainEvents(qtXcbConnection());
    }
    // An unused keycode: no symbol on any level.
    xcb_keycode_t spare() {
        // Searches down from the highest keycode. 0 can stand for "none found" because X keycodes
        // start at 8.
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        for (int code = setup->max_keycode; code > setup->min_keycode; --code) {
            const std::vector<xcb_keysym_t> syms = read(xcb_keycode_t(code));
            if (std::all_of(syms.begin(), syms.end(), [](xcb_keysym_t s) { return s == 0; }))
                return xcb_keycode_t(code);
        }
        return 0;
    }
    void set(xcb_keycode_t code, xcb_keysym_t keysym) {
        std::vector<xcb_keysym_t> syms = read(code);
        // Saved before the change. The new symbol then sits alone on the first level, and at()
        // throws if the mapping could not be read.
        m_saved.emplace_back(code, syms);
        std::fill(syms.begin(), syms.end(), xcb_keysym_t(0));
        syms.at(0) = keysym;
        write(code, syms);
    }

private:
    std::vector<xcb_keysym_t> read(xcb_keycode_t code) {
        XcbPtr<xcb_get_keyboard_mapping_reply_t> reply(
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, code, 1), nullptr));
        if (!reply) return {};
        // The symbols lie inside the reply, so they are copied out before it is freed.
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        return std::vector<xcb_keysym_t>(syms, syms + reply->keysyms_per_keycode);
    }
    void write(xcb_keycode_t code, const std::vector<xcb_keysym_t>& syms) {
        // Waits until the server has handled the change, so a following request sees the new
        // mapping. An error is freed without being reported.
        XcbPtr<xcb_generic_error_t>(xcb_request_check(
            m_c,
            xcb_change_keyboard_mapping_checked(m_c, 1, code, uint8_t(syms.size()), syms.data())));
    }

    xcb_connection_t* m_c;
    std::vector<std::pair<xcb_keycode_t, std::vector<xcb_keysym_t>>> m_saved;
};

TEST_F(X11GlobalHotKeyTest, EveryKeyOfTheSymbolIsGrabbed) {
    Connection rival = connectToServer();
    ASSERT_TRUE(rival);
    KeyboardMapping mapping(rival.get());
    const xcb_keycode_t second = mapping.spare();
    ASSERT_NE(second, 0) << "no unused keycode";
    mapping.set(second, XK_F3);  // F3 on two keys
    // Lets the application's connection take in the new mapping before the grab looks up the keys
    // for F3.
    drainEvents(qtXcbConnection());

    m_key.setHotKey(kCtrlF3Shortcut);
    ASSERT_TRUE(m_key.setActive(true));
    EXPECT_EQ(grabKey(rival.get(), XCB_MOD_MASK_CONTROL, second), 10)
        << "Ctrl on the second F3 key is not ours";
    // Holding two keys for one symbol must still give a single signal per press.
    EXPECT_EQ(pressesFor({}), 0);
}

TEST_F(X11GlobalHotKeyTest, AKeyboardMappingChangeMovesTheGrab) {
    m_key.setHotKey(kCtrlF3Shortcut);
    ASSERT_TRUE(m_key.setActive(true));
    Connection changer = connectToServer();
    ASSERT_TRUE(changer);
    // Looked up before the mapping changes, while F3 is still on its old key.
    const xcb_keycode_t first = keycodeOf(changer.get(), XK_F3);
    {
        KeyboardMapping mapping(changer.get());
        const xcb_keycode_t moved = mapping.spare();
        ASSERT_NE(moved, 0) << "no unused keycode";
        mapping.set(first, XK_F13);  // F3 moves to another key
        mapping.set(moved, XK_F3);
        // The server announces the change to its clients, and m_key can move its grab only once
        // that notice has been processed.
        drainEvents(qtXcbConnection());

        EXPECT_TRUE(m_key.isRegistered());
        EXPECT_EQ(grabKey(changer.get(), XCB_MOD_MASK_CONTROL, moved), 10)
            << "F3's new key is not grabbed";
        EXPECT_EQ(grabKey(changer.get(), XCB_MOD_MASK_CONTROL, first), 0)
            << "the key F3 left is still held";
        // The grab just above succeeded and now belongs to changer. Unless it is given up, m_key
        // could not take the old key back when the mapping is restored.
        xcb_ungrab_key(changer.get(), first, rootOf(changer.get()), XCB_MOD_MASK_CONTROL);
    }
    // And back: the chord works on its old key again.
    EXPECT_EQ(pressesFor({}), 0);
    EXPECT_EQ(m_presses, 1);
}

// Runs only in the child process started below, on the offscreen platform.
TEST(DISABLED_X11GlobalHotKeyOffscreenChild, StaysInactive) {
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);  // the trap: an X11 interface without a connection
    ASSERT_EQ(x11->connection(), nullptr);

    X11GlobalHotKey key;
    key.setHotKey(kCtrlF3Shortcut);
    // With no connection there is nothing to grab, so activation reports false, yet the request is
    // still remembered as active.
    EXPECT_FALSE(key.setActive(true));
    EXPECT_TRUE(key.isActive());
    EXPECT_FALSE(key.isRegistered());
    EXPECT_FALSE(key.setActive(false));
}

TEST(X11GlobalHotKeyOffscreen, InactiveWithoutCrashOrOutput) {
    QTemporaryDir runtimeDir;  // else Qt warns about XDG_RUNTIME_DIR, drowning what we look for
    ASSERT_TRUE(runtimeDir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set explicitly, so the child's own setenv, which doesn't overwrite, leaves it alone.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtimeDir.path());
    child.setProcessEnvironment(env);
    // Starts this same test binary again, because the platform is fixed once a process has its
    // QApplication. The filter picks the one disabled test and the second flag allows it to run.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=DISABLED_X11GlobalHotKeyOffscreenChild.*",
                 "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString() << err.toStdString();
    // A filter that matches nothing also exits with 0, so the count proves that the child's test
    // really ran.
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test.")) << out.toStdString();
    EXPECT_TRUE(err.isEmpty()) << err.toStdString();
}

}  // namespace
