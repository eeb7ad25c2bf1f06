// The hot key's portal route against the GlobalShortcuts stand-in on a bus of this test's
// own: nothing is bound before the key is claimed, the claim binds it, and each press hands
// the window the portal's activation token once.

#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusReply>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/hotkey/SessionHotKey.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/QtPrinters.h"

namespace {

constexpr int kCtrlF3 = 0x4072;

// Before the shared main creates the QApplication and anything opens the session bus: that
// bus is this test's own, never the suite's or a desktop's.
struct PrivateBus {
    QTemporaryDir dir;
    int pid = 0;
    PrivateBus() {
        const std::string address = "unix:path=" + dir.filePath("bus").toStdString();
        const std::string command =
            "dbus-daemon --session --fork --nopidfile --print-pid=1 "
            "--address=" +
            address + " </dev/null";
        if (FILE* out = popen(command.c_str(), "r")) {
            if (std::fscanf(out, "%d", &pid) != 1) pid = 0;
            pclose(out);
        }
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (pid > 0) kill(pid, SIGTERM);
    }
};
PrivateBus g_bus;

// The stand-in portal (tests/program/wayland), answering as org.freedesktop.portal.Desktop.
class SessionHotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(g_bus.pid, 0) << "the private bus did not start";
        m_portal.start(QStringLiteral(KELTO_SOURCE_DIR "/tests/program/wayland/portal-standin"),
                       {QStringLiteral("accept")});
        ASSERT_TRUE(m_portal.waitForReadyRead(10000)) << "the stand-in portal did not start";
        ASSERT_EQ(m_portal.readLine().trimmed(), "ready");
    }
    void TearDown() override {
        m_portal.terminate();
        m_portal.waitForFinished(5000);
    }
    // A plain call: a QDBusInterface would introspect, and Qt keeps what it learns to the end.
    static QDBusMessage callPortal(const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                           QStringLiteral("org.kelto.TestPortal"), method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }
    // Each bind the stand-in was asked for: id, description, preferred trigger.
    QStringList binds() const {
        QDBusMessage reply = callPortal(QStringLiteral("Binds"));
        QStringList out;
        const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString id, description, trigger;
            list.beginStructure();
            list >> id >> description >> trigger;
            list.endStructure();
            out << id + QLatin1Char('|') + description + QLatin1Char('|') + trigger;
        }
        list.endArray();
        return out;
    }

    QProcess m_portal;
};

TEST_F(SessionHotKeyTest, TheKeyIsBoundOnlyOnceClaimedAndEachPressHandsOverItsActivationToken) {
    auto owned = std::make_unique<SessionHotKey>(HotKeyRoute::Portal);
    SessionHotKey& key = *owned;
    key.setHotKey(kCtrlF3);
    EXPECT_FALSE(key.setActive(true));
    processEventsFor(300);
    EXPECT_TRUE(binds().isEmpty()) << "bound before anything needed the key";
    EXPECT_FALSE(key.isRegistered());

    key.claim();
    ASSERT_TRUE(processEventsUntil([&] { return key.isRegistered(); }, 5000));
    EXPECT_EQ(binds(), QStringList{"show-player|Show the player|CTRL+F3"});

    QStringList tokens;
    QObject::connect(&key, &SessionHotKey::hotKeyPressed,
                     [&] { tokens << key.takeActivationToken(); });
    QDBusReply<uint> pressed =
        callPortal(QStringLiteral("ActivateWithToken"),
                   {QStringLiteral("show-player"), QStringLiteral("token-1")});
    ASSERT_EQ(pressed.value(), 1u) << pressed.error().message().toStdString();
    ASSERT_TRUE(processEventsUntil([&] { return tokens.size() == 1; }, 5000));
    EXPECT_EQ(tokens.front(), "token-1");
    EXPECT_EQ(key.takeActivationToken(), QString()) << "a token is handed over once";

    // A press without a token hands over none, not the last one.
    callPortal(QStringLiteral("ActivateWithToken"),
               {QStringLiteral("show-player"), QStringLiteral("token-2")});
    ASSERT_TRUE(processEventsUntil([&] { return tokens.size() == 2; }, 5000));
    callPortal(QStringLiteral("Activate"), {QStringLiteral("show-player")});
    ASSERT_TRUE(processEventsUntil([&] { return tokens.size() == 3; }, 5000));
    EXPECT_EQ(tokens, (QStringList{"token-1", "token-2", ""}));
    // Gone while the portal still answers: whatever it was asked is answered before the end.
    owned.reset();
    processEventsFor(300);
}

}  // namespace
