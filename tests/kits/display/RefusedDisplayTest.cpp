// A display that refuses the kit: every test that needs it fails with the reason, and nothing
// it asks of the X server crashes.

#include <gtest/gtest.h>

#include <QFile>

#include "tests/kits/PlayerSession.h"
#include "tests/kits/QtPrinters.h"
#include "tests/kits/WindowManager.h"
#include "tests/kits/XServer.h"

namespace {
// DISPLAY for its lifetime: a display number no X server listens on.
class NowhereDisplay {
public:
    NowhereDisplay() : m_old(qgetenv("DISPLAY")) {
        int number = 4000;
        while (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))) ++number;
        qputenv("DISPLAY", ":" + QByteArray::number(number));
    }
    ~NowhereDisplay() { qputenv("DISPLAY", m_old); }

private:
    QByteArray m_old;
};
}  // namespace

TEST(RefusedDisplay, TheKitSaysWhyAndAnswersNothingWithoutCrashing) {
    const NowhereDisplay nowhere;
    XServer x;
    EXPECT_FALSE(x.connected());
    EXPECT_TRUE(x.error().contains("cannot connect to the X server in DISPLAY="))
        << x.error().toStdString();
    EXPECT_TRUE(x.error().contains("refused")) << x.error().toStdString();
    EXPECT_FALSE(x.windowManagerRunning());
    EXPECT_FALSE(x.viewable(1));
    EXPECT_FALSE(x.isTransient(1));
    EXPECT_EQ(x.wmState(1), -1);
    EXPECT_TRUE(x.title(1).isEmpty());
    EXPECT_TRUE(x.grab(QRect(0, 0, 4, 4)).isNull());
    EXPECT_EQ(x.modifierState(), 0);

    PlayerSession player;
    EXPECT_FALSE(player.start(2000));
    EXPECT_EQ(player.problem(), x.error());
    EXPECT_FALSE(player.running()) << "a player was started on a display the kit cannot see";

    WindowManager manager;
    EXPECT_FALSE(manager.start(2000));
    EXPECT_EQ(manager.error(), x.error());
}
