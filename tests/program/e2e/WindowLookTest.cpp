// The window as drawn on the X server, and its menu used with a real mouse.

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>

#include "tests/kits/Commands.h"
#include "tests/kits/EndToEnd.h"
#include "tests/kits/PlayerSession.h"
#include "tests/kits/Polling.h"

namespace {
const QColor kGradientTop(199, 222, 252);
const QColor kGradientBottom(216, 216, 216);
const QRect kVolumeLabel(24, 72, 38, 13);  // client coordinates
const int kFreeColumn = 200;               // no control lies on it at the top or bottom row
const int kLeftMargin = 10;                // nothing left of the labels

QColor at(const QImage& image, int x, int y) { return QColor(image.pixel(x, y)); }

std::string rgb(const QColor& c) {
    return "RGB(" + std::to_string(c.red()) + "," + std::to_string(c.green()) + "," +
           std::to_string(c.blue()) + ")";
}
}  // namespace

TEST_F(EndToEnd, WindowShowsItsGradientThroughTheLabelsAndTheMenuEndsTheProgramByMouse) {
    PlayerSession player;
    ASSERT_TRUE(player.start()) << player.problem();
    ASSERT_TRUE(xdotool({"mousemove", "0", "0"}).ok());  // the pointer off the window

    QImage shot;
    waitUntil(  // until the first paint has reached the screen
        [&] {
            shot = player.x().grab(player.clientAreaOnRoot());
            return !shot.isNull() && at(shot, kFreeColumn, 0) == kGradientTop;
        },
        3000, 50);
    ASSERT_FALSE(shot.isNull()) << "no screenshot";
    ASSERT_EQ(shot.size(), client::kSize);
    EXPECT_EQ(rgb(at(shot, kFreeColumn, 0)), rgb(kGradientTop));
    EXPECT_EQ(rgb(at(shot, kFreeColumn, shot.height() - 1)), rgb(kGradientBottom));

    // Within the "Volume:" label's box: the pixels off its text have the gradient's colour of
    // their row, the others are the text.
    int background = 0;
    int text = 0;
    for (int y = kVolumeLabel.top(); y <= kVolumeLabel.bottom(); ++y) {
        const QColor gradient = at(shot, kLeftMargin, y);
        EXPECT_EQ(rgb(gradient), rgb(at(shot, 2, y))) << "row " << y << " is not plain gradient";
        for (int x = kVolumeLabel.left(); x <= kVolumeLabel.right(); ++x)
            (at(shot, x, y) == gradient ? background : text)++;
    }
    const int area = kVolumeLabel.width() * kVolumeLabel.height();
    EXPECT_GE(background, area / 3) << "the label hides the gradient";
    EXPECT_GE(text, 20) << "no text drawn in the label";

    // File is the first title in the menu bar; Turn Off Player the second of two items.
    const int menuBarHeight =
        player.x().geometryOnRoot(player.mainWindow()).height() - client::kSize.height();
    ASSERT_TRUE(player.clickIn(player.mainWindow(), QPoint(14, menuBarHeight / 2)))
        << player.problem();
    const std::optional<xcb_window_t> menu = player.waitForPopup();
    ASSERT_TRUE(menu) << "a click on File opened no menu";
    const QRect menuArea = player.x().geometryOnRoot(*menu);
    ASSERT_TRUE(player.clickIn(*menu, QPoint(menuArea.width() / 2, menuArea.height() * 3 / 4)))
        << player.problem();
    EXPECT_EQ(player.waitForExit(5000), 0) << "the click on Turn Off Player did not end it";
}

// Nothing on this screen takes space (no panels): the usable area is the whole screen. The
// player centres its window before the window manager frames it, so the frame lies off the
// centre by at most half its decoration.
TEST_F(EndToEnd, TheFrameIsCentredOnTheScreenAtFirstShow) {
    PlayerSession player;
    ASSERT_TRUE(player.start()) << player.problem();
    QRect frame;
    QRect window;
    const QSize screen = player.x().screenSize();
    // Twice the distance between the centres, within twice the decoration on each axis.
    auto centred = [&] {
        frame = player.x().frameOnRoot(player.mainWindow());
        window = player.x().geometryOnRoot(player.mainWindow());
        if (frame.isNull()) return false;
        const int dx = std::abs(2 * frame.x() + frame.width() - screen.width());
        const int dy = std::abs(2 * frame.y() + frame.height() - screen.height());
        return dx <= frame.width() - window.width() && dy <= frame.height() - window.height();
    };
    waitUntil(centred, 3000, 50);
    ASSERT_FALSE(frame.isNull()) << "the window manager gave no frame extents";
    EXPECT_TRUE(centred()) << "frame at " << frame.x() << "," << frame.y() << " size "
                           << frame.width() << "x" << frame.height() << " on " << screen.width()
                           << "x" << screen.height();
    EXPECT_GT(frame.height(), window.height()) << "no frame around the window";
}
