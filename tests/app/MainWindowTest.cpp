/*
 * Compares the freshly created main window with its design: geometry, captions, fonts, stacking,
 * tab order, menus and gradient. The fixture builds a new window before each test, and most
 * expectations are tables of designed values set against the live widgets. Where a substitute font
 * may change a label's size, the tests check limits instead of exact numbers. The remaining tests
 * trigger menu actions or enlarge the client area and look at the effect. Web addresses go to a
 * recorder, so no browser is started.
 */
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QDesktopServices>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScrollBar>
#include <QUrl>

#include "generated/Identity.h"
#include "platform/widgets/FramedCommandLinkButton.h"
#include "platform/widgets/GradientWidget.h"
#include "player/MediaPlayer.h"
#include "tests/kits/FormKit.h"

namespace {

// Formats a rectangle for failure messages as position and size: QRect(8, 8, 175, 41) becomes "8,8
// 175x41".
std::string text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) +
           "x" + std::to_string(r.height());
}

// Records what the desktop was asked to open, launching nothing.
class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls this slot by its name, which needs Q_OBJECT here and the moc include
    // at the end of the file.
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

class MainWindowTest : public ::testing::Test, public FormKit {
protected:
    void SetUp() override { create(); }
};

TEST_F(MainWindowTest, ControlsHaveTheirDesignedPlaceCaptionFontAndState) {
    struct Row {
        QWidget* widget;
        QRect geometry;
        QString caption;
        QString fontFamily;
        int fontPixels;
        bool enabled;
    };
    TForm1& f = *form;
    // clang-format off
    const std::vector<Row> rows = {
        {f.Label1, {24, 72, 38, 13}, "Volume:", "Tahoma", 11, true},
        {f.Button2, {244, 8, 175, 41}, "Stop", "Tahoma", 11, false},
        {f.Button3, {8, 8, 175, 41}, "Play", "Tahoma", 11, true},
        {f.ScrollBar1, {68, 72, 173, 17}, "", "Tahoma", 11, true},
        {f.musicEditLabel, {24, 103, 67, 13}, "Music Playing:", "Tahoma", 11, true},
        {f.MusicEdit, {24, 119, 369, 21}, "", "Tahoma", 11, true},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption.toStdString());
        const QRect placed = row.widget->geometry();
        EXPECT_EQ(placed.topLeft(), row.geometry.topLeft());
        EXPECT_EQ(placed.height(), row.geometry.height());
        // Only a caption too wide for its place in the substitute font may grow rightwards.
        if (row.widget == f.Label1 || row.widget == f.musicEditLabel) {
            // The wider of the designed width and the size hint is expected. If Label1's caption
            // needs 45 pixels, 45 is right instead of 38; if it needs 30, the width stays 38.
            EXPECT_EQ(placed.width(),
                      std::max(row.geometry.width(), row.widget->sizeHint().width()));
        } else {
            EXPECT_EQ(placed.width(), row.geometry.width());
        }
        EXPECT_EQ(row.widget->parentWidget(), f.JvGradient1);
        EXPECT_EQ(row.widget->font().family(), row.fontFamily);
        EXPECT_EQ(row.widget->font().pixelSize(), row.fontPixels);
        EXPECT_EQ(row.widget->isEnabled(), row.enabled);
        // Widgets that are neither labels nor buttons leave this empty, which is why the rows for
        // the scroll bar and the edit field have an empty caption.
        QString caption;
        if (auto* label = qobject_cast<QLabel*>(row.widget)) caption = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(row.widget)) caption = button->text();
        EXPECT_EQ(caption, row.caption);
    }
    EXPECT_EQ(f.musicEditLabel->buddy(), f.MusicEdit);
    EXPECT_TRUE(f.MusicEdit->text().isEmpty());
    EXPECT_FALSE(f.MusicEdit->isReadOnly());
    EXPECT_EQ(f.windowTitle(), "Kelto MP3 Player");
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(240, 240, 240));
}

// Whatever font stands in for the designed one (ctest runs this with Liberation and with
// DejaVu only), every caption is whole inside its label and every label inside the client
// area. Label4 keeps its designed box as far as the font allows, Label5 sizes to its text.
TEST_F(MainWindowTest, EveryCaptionIsWholeInsideItsLabelAndTheClientArea) {
    TForm1& f = *form;
    // The test run can name the font it expects as substitute. When the variable is unset or empty
    // this check is skipped and the rest must hold with whatever font is found.
    const QByteArray expectedFamily = qgetenv("KELTO_CAPTION_FONT");
    if (!expectedFamily.isEmpty()) {
        EXPECT_EQ(QFontInfo(f.Label4->font()).family(), QString::fromUtf8(expectedFamily));
    }
    const QRect client(QPoint(0, 0), QSize(427, 220));
    for (QLabel* label : f.JvGradient1->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString() + " in " +
                     QFontInfo(label->font()).family().toStdString());
        EXPECT_TRUE(client.contains(label->geometry())) << text(label->geometry());
        // The text is measured with the label's own wrapping, so a wrapped caption is judged by
        // its height over several lines and not by the width of one.
        const int flags = Qt::AlignLeft | Qt::AlignTop | (label->wordWrap() ? Qt::TextWordWrap : 0);
        const QRect needed =
            label->fontMetrics().boundingRect(label->contentsRect(), flags, label->text());
        EXPECT_TRUE(label->contentsRect().contains(needed))
            << text(needed) << " in " << text(label->contentsRect());
    }

    struct Row {
        QLabel* label;
        QString caption;
        QRect designed;
        int fontPixels;
    };
    // Label4's designed box ends at 312 + 119 = 431, 4 pixels beyond the client width of 427,
    // while Label5's ends at 253 + 168 = 421 and fits.
    const std::vector<Row> rows = {
        {f.Label4, "Kelto MP3 player was brought to you by:", {312, 156, 119, 33}, 12},
        {f.Label5, KELTO_WEB_ADDRESS, {253, 184, 168, 28}, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caption.toStdString());
        const QRect placed = row.label->geometry();
        EXPECT_EQ(row.label->text(), row.caption);
        EXPECT_EQ(row.label->font().family(), "Segoe UI");
        EXPECT_EQ(row.label->font().pixelSize(), row.fontPixels);
        EXPECT_EQ(placed.top(), row.designed.top());
        // Moved left only as far as the client area's edge asks.
        EXPECT_LE(placed.left(), row.designed.left());
        // A label that was moved must end exactly at the client area's right edge, which shows it
        // went no further than needed. Both sides use QRect::right(), which is left + width - 1,
        // so the edge is 426.
        if (placed.left() < row.designed.left()) {
            EXPECT_EQ(placed.right(), client.right());
        }
    }
    EXPECT_TRUE(f.Label4->wordWrap());
    EXPECT_EQ(f.Label4->height(), 33);
    // The width may shrink by just the part that lay outside: 119 - (431 - 427) = 115.
    EXPECT_GE(f.Label4->width(), 119 - (312 + 119 - 427));
    EXPECT_EQ(f.Label5->width(), f.Label5->sizeHint().width());
    EXPECT_GE(f.Label5->height(), 28);
}

TEST_F(MainWindowTest, ClientAreaIsFixedAndFilledByTheGradient) {
    TForm1& f = *form;
    EXPECT_EQ(f.JvGradient1->geometry().size(), QSize(427, 220));
    EXPECT_EQ(f.centralWidget(), f.JvGradient1);
    // The menu bar takes its height from the window and not from the client area, so the total
    // depends on the style and font while the 220 does not.
    EXPECT_EQ(f.height(), f.menuBar()->height() + 220);
    // Never smaller; the window manager is told not to resize it.
    EXPECT_EQ(f.minimumSize(), f.size());
    EXPECT_EQ(f.JvGradient1->startColor(), QColor(199, 222, 252));
    EXPECT_EQ(f.JvGradient1->endColor(), QColor(216, 216, 216));
    EXPECT_EQ(f.JvGradient1->steps(), 100);

    // The sampled points lie clear of the controls and labels. Rows 0 and 219 are the first and
    // last, so they must have the pure start and end colours; two equal pixels in row 150 show
    // that the colour changes from top to bottom and not sideways.
    const QImage image = f.JvGradient1->grab().toImage();
    EXPECT_EQ(QColor(image.pixel(200, 0)), QColor(199, 222, 252));
    EXPECT_EQ(QColor(image.pixel(200, 219)), QColor(216, 216, 216));
    EXPECT_EQ(QColor(image.pixel(5, 150)), QColor(image.pixel(400, 150)));
}

TEST_F(MainWindowTest, ControlsLieAboveTheLabelsAndTabInDesignedOrder) {
    TForm1& f = *form;
    // Qt paints sibling widgets in the order of this list, so a smaller index means further down.
    // The labels must come before the controls, or a label grown by a wide font could cover one.
    const QObjectList& stack = f.JvGradient1->children();
    auto level = [&](QWidget* w) { return stack.indexOf(w); };
    for (QWidget* label :
         {static_cast<QWidget*>(f.Label4), static_cast<QWidget*>(f.Label5),
          static_cast<QWidget*>(f.Label1), static_cast<QWidget*>(f.musicEditLabel)}) {
        for (QWidget* control :
             {static_cast<QWidget*>(f.Button2), static_cast<QWidget*>(f.Button3),
              static_cast<QWidget*>(f.ScrollBar1), static_cast<QWidget*>(f.MusicEdit)}) {
            EXPECT_LT(level(label), level(control));
        }
    }
    EXPECT_LT(level(f.Label4), level(f.Label5));
    EXPECT_LT(level(f.Button2), level(f.Button3));
    // The chain starts at Stop, not at Play, although Play is the leftmost button.
    EXPECT_EQ(f.Button2->nextInFocusChain(), f.Button3);
    EXPECT_EQ(f.Button3->nextInFocusChain(), f.ScrollBar1);
    EXPECT_EQ(f.ScrollBar1->nextInFocusChain(), f.MusicEdit);
    EXPECT_EQ(f.ScrollBar1->singleStep(), 1);
    EXPECT_EQ(f.ScrollBar1->pageStep(), 1);
}

TEST_F(MainWindowTest, MenusCarryTheirCaptionsAndAccessKeys) {
    TForm1& f = *form;
    QStringList menus;
    for (QAction* a : f.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "Settings", "&Help"}));
    auto texts = [](QMenu* menu) {
        QStringList result;
        for (QAction* a : menu->actions()) result << a->text();
        return result;
    };
    EXPECT_EQ(texts(f.File1), (QStringList{"&Change MP3 Music", "&Turn Off Player"}));
    EXPECT_EQ(texts(f.Settings1), (QStringList{"Background Mode (On)", "Background Mode (Off)"}));
    EXPECT_EQ(texts(f.Help1), (QStringList{"How To Use", "Kelto Web Store"}));
}

// An ordinary exclusive group would keep one item checked; here clicking the checked item clears
// it. The window starts with the Off item checked.
TEST_F(MainWindowTest, BackgroundModeItemsAreAnOptionalRadioGroup) {
    TForm1& f = *form;
    auto state = [&] {
        // The pair holds the On item first and the Off item second.
        return std::pair{f.BackgroundMode1->isChecked(), f.BackgroundModeOff1->isChecked()};
    };
    EXPECT_EQ(state(), std::pair(false, true));
    f.BackgroundMode1->trigger();
    EXPECT_EQ(state(), std::pair(true, false));
    f.BackgroundMode1->trigger();  // the checked item again: both unchecked
    EXPECT_EQ(state(), std::pair(false, false));
    f.BackgroundModeOff1->trigger();
    EXPECT_EQ(state(), std::pair(false, true));
}

TEST_F(MainWindowTest, WebStoreAsksTheDesktopForTheMakersAddressAndHowToUseDoesNothing) {
    UrlRecorder recorder;
    // From here on https addresses go to the recorder instead of the desktop. The registration is
    // global and the recorder is local, so the handler is removed before the test ends.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    form->WebStore1->trigger();
    form->HowToUse1->trigger();
    settle();
    QDesktopServices::unsetUrlHandler("https");
    // Both menu items were triggered, yet a single address is expected: How To Use must add no
    // entry, show no error and leave the player unopened.
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl("https://" KELTO_WEB_ADDRESS)});
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(form->MP3Player->Mode(), mpNotReady);
}

TEST_F(MainWindowTest, LabelsStayAnchoredToTheBottomRightWhenTheClientAreaGrows) {
    TForm1& f = *form;
    // The client area normally has a fixed size, and resize() is clamped to a widget's minimum and
    // maximum. Lifting the maximum lets it grow.
    f.JvGradient1->setMinimumSize(427, 220);
    f.JvGradient1->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const QRect label4 = f.Label4->geometry();
    const QRect label5 = f.Label5->geometry();
    f.JvGradient1->resize(900, 600);
    // The area grows by 900 - 427 = 473 across and 600 - 220 = 380 down, and the labels must move
    // by exactly that, keeping their size. Button3 and MusicEdit stay where they were.
    EXPECT_EQ(f.Label4->geometry(), label4.translated(473, 380));
    EXPECT_EQ(f.Label5->geometry(), label5.translated(473, 380));
    EXPECT_EQ(f.Button3->geometry(), QRect(8, 8, 175, 41));
    EXPECT_EQ(f.MusicEdit->geometry(), QRect(24, 119, 369, 21));
}

}  // namespace

#include "MainWindowTest.moc"
