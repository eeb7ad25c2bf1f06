// Start-up and close at the edges: nothing to remember, and a settings file it cannot use.

#include <QCoreApplication>
#include <QImage>
#include <QMessageBox>

#include "tests/kits/EndToEnd.h"
#include "tests/kits/Fixtures.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"

TEST_F(EndToEnd, CloseWithNothingOpenedSavesOnlyThatItWasNotPlaying) {
    PlayerSession player;
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(player.closeByWindowManager()) << player.problem();
    bool boxSeen = false;
    waitUntil(
        [&] {
            boxSeen = boxSeen || !player.otherTitledWindows().empty();
            return !player.running();
        },
        5000);
    EXPECT_FALSE(boxSeen) << "a message box came with the close";
    EXPECT_EQ(player.waitForExit(0), 0);

    const auto ini = player.readIni();
    const std::map<QString, QString> expected{{"PlayingWhenClosed", "0"}};
    EXPECT_EQ(ini, expected);
}

TEST_F(EndToEnd, WrongTypedSavedValueShowsTheErrorBoxAndTheWindowStaysUsable) {
    PlayerSession player;
    player.writeIni({"LastFilePlayed=" + fixturePath("short.wav"), "LastPosEnd=abc"});
    ASSERT_TRUE(player.start()) << player.problem();
    std::vector<xcb_window_t> boxes;
    ASSERT_TRUE(waitUntil([&] { return !(boxes = player.otherTitledWindows()).empty(); }, 3000))
        << "no error box";
    ASSERT_EQ(boxes.size(), 1u);
    const xcb_window_t box = boxes.front();
    EXPECT_TRUE(player.x().isTransient(box)) << "the box does not belong to the main window";

    // Its text cannot be read from outside; instead the same box, drawn by this process (the
    // same Qt, style and fonts on the same display), must look the same pixel for pixel.
    ASSERT_TRUE(player.activate(box)) << player.problem();
    QImage shown;
    waitUntil(  // until two looks agree: painted
        [&] {
            const QImage before = shown;
            shown = player.x().grab(player.x().geometryOnRoot(box));
            return !shown.isNull() && shown == before;
        },
        2000, 50);
    // A full stop is added only after a character above '.': none after the closing quote.
    const QString text = QStringLiteral("Invalid data type for 'LastPosEnd'");
    QMessageBox expected(QMessageBox::Critical, kWindowTitle, text, QMessageBox::Ok);
    expected.show();
    ASSERT_TRUE(player.activate(static_cast<xcb_window_t>(expected.winId()))) << player.problem();
    QImage drawn;
    const bool same = waitUntil(
        [&] {
            QCoreApplication::processEvents();
            drawn = player.x().grab(
                player.x().geometryOnRoot(static_cast<xcb_window_t>(expected.winId())));
            return drawn == shown;
        },
        2000, 20);
    EXPECT_TRUE(same) << "the box differs from one saying \"" << text << "\": " << shown.width()
                      << "x" << shown.height() << " against " << drawn.width() << "x"
                      << drawn.height();
    expected.hide();

    ASSERT_TRUE(player.activate(box)) << player.problem();
    ASSERT_TRUE(player.key("Return")) << player.problem();
    EXPECT_TRUE(waitUntil([&] { return !player.x().viewable(box); }, 2000))
        << "Return left the box";
    EXPECT_TRUE(player.mainViewable());
    ASSERT_TRUE(player.turnOffPlayer()) << player.problem();
    EXPECT_EQ(player.waitForExit(5000), 0) << "File > Turn Off Player did not end the player";
}
