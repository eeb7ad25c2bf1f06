#include "app/Main.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QUrl>
#include <QWindow>
#include <algorithm>

#include "app/ErrorBox.h"
#include "generated/Identity.h"
#include "platform/hotkey/SessionHotKey.h"
#include "platform/widgets/FramedCommandLinkButton.h"
#include "platform/widgets/GradientWidget.h"
#include "platform/widgets/OpenDialog.h"
#include "platform/x11/frame/BorderResizeWatch.h"
#include "platform/x11/frame/WindowFrameHints.h"
#include "platform/x11/hotkey/WindowsShortcut.h"
#include "player/MediaPlayer.h"

namespace {
const QSize kClientSize(427, 220);
const QColor kBtnFace(240, 240, 240);

// The designed fonts are rarely installed here; prefer metric-compatible families so the
// captions fit the designed places.
void preferCloseSubstitutes() {
    static const bool done = [] {
        const QStringList closest{QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                  QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
        QFont::insertSubstitutions(QStringLiteral("Tahoma"), closest);
        QFont::insertSubstitutions(QStringLiteral("Segoe UI"), closest);
        return true;
    }();
    (void)done;
}

QFont pixelFont(const char* family, int pixels) {
    preferCloseSubstitutes();
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(pixels);
    return font;
}

// A substitute font can be wider than the designed one: a caption grows to the right rather
// than lose its last characters.
void fitCaption(QLabel* label) {
    const int needed = label->sizeHint().width();
    if (needed > label->width()) label->resize(needed, label->height());
}

// The captions on the right: Label5 sizes to its text; Label4 wraps into as few lines as its
// box was drawn for, widening if a font needs it. Both then move left as far as needed to
// stay whole inside the client area.
void sizeToText(QLabel* label) {
    const QSize text = label->sizeHint();
    label->resize(text.width(), std::max(label->height(), text.height()));
}

void widenToWrapWithin(QLabel* label) {
    const QFontMetrics metrics(label->font());
    const int flags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;
    for (int width = label->width(); width <= kClientSize.width(); ++width) {
        const QRect needed =
            metrics.boundingRect(QRect(0, 0, width, kClientSize.height()), flags, label->text());
        if (needed.width() <= width && needed.height() <= label->height()) {
            label->resize(width, label->height());
            return;
        }
    }
    label->resize(kClientSize.width(), label->height());
}

void keepInsideClient(QLabel* label) {
    const int overflow = label->geometry().right() + 1 - kClientSize.width();
    if (overflow > 0) label->move(std::max(0, label->x() - overflow), label->y());
}

QPoint fromBottomRight(const QRect& geometry, const QSize& area) {
    return {area.width() - geometry.right(), area.height() - geometry.bottom()};
}
}  // namespace

template <typename Handler>
auto TForm1::guarded(Handler handler) {
    return [this, handler] { runGuarded(this, [this, handler] { (this->*handler)(); }); };
}

TForm1::TForm1(AudioBackend& backend, std::unique_ptr<OpenDialog> openDialog, Start start)
    : OpenDlg(std::move(openDialog)), m_start(start) {
    if (!OpenDlg) OpenDlg = std::make_unique<FileOpenDialog>("Music Files|*.mp3; *.wav");
    createComponents(backend);
    createMenus();
    connectHandlers();
    adjustSize();
    placeCentred();
    runGuarded(this, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::createComponents(AudioBackend& backend) {
    setWindowTitle(QString::fromUtf8(kApplicationTitle));
    setFont(pixelFont("Tahoma", 11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBtnFace);
    setPalette(pal);

    // Children stack in creation order: later ones lie above earlier ones.
    JvGradient1 = new GradientWidget(this);
    JvGradient1->setColors(QColor(199, 222, 252), QColor(216, 216, 216));
    JvGradient1->setSteps(100);
    JvGradient1->setFixedSize(kClientSize);
    JvGradient1->installEventFilter(this);
    setCentralWidget(JvGradient1);

    Label4 = new QLabel(QStringLiteral("Kelto MP3 player was brought to you by:"), JvGradient1);
    Label4->setGeometry(312, 156, 119, 33);
    Label4->setFont(pixelFont("Segoe UI", 12));
    Label4->setWordWrap(true);
    Label4->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Label5 = new QLabel(QStringLiteral(KELTO_WEB_ADDRESS), JvGradient1);
    Label5->setGeometry(253, 184, 168, 28);
    Label5->setFont(pixelFont("Segoe UI", 20));
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    widenToWrapWithin(Label4);
    keepInsideClient(Label4);
    sizeToText(Label5);
    keepInsideClient(Label5);
    m_label4FromBottomRight = fromBottomRight(Label4->geometry(), kClientSize);
    m_label5FromBottomRight = fromBottomRight(Label5->geometry(), kClientSize);

    Label1 = new QLabel(QStringLiteral("Volume:"), JvGradient1);
    Label1->setGeometry(24, 72, 38, 13);

    MP3Player = new TMediaPlayer(backend, this);

    Button2 = new FramedCommandLinkButton(QStringLiteral("Stop"), JvGradient1);
    Button2->setGeometry(244, 8, 175, 41);
    Button2->setEnabled(false);

    Button3 = new FramedCommandLinkButton(QStringLiteral("Play"), JvGradient1);
    Button3->setGeometry(8, 8, 175, 41);

    ScrollBar1 = new QScrollBar(Qt::Horizontal, JvGradient1);
    ScrollBar1->setGeometry(68, 72, 173, 17);
    ScrollBar1->setRange(0, 100);
    ScrollBar1->setSingleStep(1);
    ScrollBar1->setPageStep(1);  // a click in the trough moves by one step
    // What a screen reader calls the bar; the caption is its label.
    ScrollBar1->setAccessibleName(QStringLiteral("Volume"));
    Label1->setBuddy(ScrollBar1);

    MusicEdit = new QLineEdit(JvGradient1);
    MusicEdit->setGeometry(24, 119, 369, 21);
    musicEditLabel = new QLabel(QStringLiteral("Music Playing:"), JvGradient1);
    musicEditLabel->setGeometry(24, 119 - 3 - 13, 67, 13);
    musicEditLabel->setBuddy(MusicEdit);
    musicEditLabel->lower();  // labels lie below the controls
    // A file dropped anywhere on the window is music to play, not text for the field.
    MusicEdit->setAcceptDrops(false);
    setAcceptDrops(true);
    fitCaption(Label1);
    fitCaption(musicEditLabel);

    setTabOrder(Button2, Button3);
    setTabOrder(Button3, ScrollBar1);
    setTabOrder(ScrollBar1, MusicEdit);

    JvApplicationHotKey1 = new SessionHotKey(this);
    JvApplicationHotKey1->setHotKey(kCtrlF3Shortcut);
    JvApplicationHotKey1->setActive(true);

    m_borderResizeWatch = new BorderResizeWatch(this);
    connect(m_borderResizeWatch, &BorderResizeWatch::borderResizesChanged, this, [this] {
        if (!isMaximized()) holdDesignedSize();
    });
    holdDesignedSize();
}

// Not resizable by its border; the client area is exactly the designed size. On X11 the
// window manager keeps the border still (Motif hints) while maximise stays, unless it says
// it would not; Wayland has no such hints: there only maximum = minimum holds the size.
void TForm1::holdDesignedSize() {
    const bool onlyFixedHolds =
        QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
        (m_borderResizeWatch && m_borderResizeWatch->borderResizes());
    layout()->setSizeConstraint(onlyFixedHolds ? QLayout::SetFixedSize : QLayout::SetMinimumSize);
}

void TForm1::createMenus() {
    QMenuBar* MainMenu1 = menuBar();
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    ChangeMP3Music1 = File1->addAction(QStringLiteral("&Change MP3 Music"));
    urnOffPlayer1 = File1->addAction(QStringLiteral("&Turn Off Player"));

    Settings1 = MainMenu1->addMenu(QStringLiteral("Settings"));
    backgroundModeGroup = new QActionGroup(this);
    backgroundModeGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    BackgroundMode1 = Settings1->addAction(QStringLiteral("Background Mode (On)"));
    BackgroundModeOff1 = Settings1->addAction(QStringLiteral("Background Mode (Off)"));
    for (QAction* item : {BackgroundMode1, BackgroundModeOff1}) {
        item->setCheckable(true);
        backgroundModeGroup->addAction(item);
    }
    BackgroundModeOff1->setChecked(true);

    Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    HowToUse1 = Help1->addAction(QStringLiteral("How To Use"));
    WebStore1 = Help1->addAction(QStringLiteral("Kelto Web Store"));
}

void TForm1::connectHandlers() {
    connect(Button3, &QAbstractButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(Button2, &QAbstractButton::clicked, this, guarded(&TForm1::Button2Click));
    connect(ChangeMP3Music1, &QAction::triggered, this, guarded(&TForm1::ChangeMP3Music1Click));
    connect(urnOffPlayer1, &QAction::triggered, this, guarded(&TForm1::urnOffPlayer1Click));
    connect(WebStore1, &QAction::triggered, this, guarded(&TForm1::WebStore1Click));
    connect(ScrollBar1, &QScrollBar::valueChanged, this, guarded(&TForm1::ScrollBar1Change));
    connect(MP3Player, &TMediaPlayer::OnNotify, this, guarded(&TForm1::MP3PlayerNotify));
    connect(MP3Player, &TMediaPlayer::volumeChanged, this, guarded(&TForm1::showServerVolume));
    connect(JvApplicationHotKey1, &SessionHotKey::hotKeyPressed, this,
            guarded(&TForm1::JvApplicationHotKey1HotKey));
    // Background mode is what needs the key. Switched off again, a bound key stays, as the
    // X11 grab does: binding anew could bring up the desktop's settings once more.
    connect(BackgroundMode1, &QAction::toggled, this, [this](bool on) {
        if (on) JvApplicationHotKey1->claim();
    });
}

void TForm1::WebStore1Click() {
    QDesktopServices::openUrl(QUrl(QStringLiteral("https://" KELTO_WEB_ADDRESS)));
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

// The drop ends before the file is opened: a box of the open must not hold the drag's source.
void TForm1::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    event->acceptProposedAction();
    emit musicDropped(urls.first().toString(QUrl::FullyEncoded));
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The gradient may be resized before the labels exist.
    if (watched == JvGradient1 && event->type() == QEvent::Resize && Label4 && Label5)
        keepAnchoredLabelsInPlace();
    return QMainWindow::eventFilter(watched, event);
}

// Label4 and Label5 keep their distance to the right and bottom edges.
void TForm1::keepAnchoredLabelsInPlace() {
    const QSize area = JvGradient1->size();
    auto place = [&](QLabel* label, QPoint fromEdge) {
        const QSize size = label->size();
        label->move(area.width() - fromEdge.x() - size.width() + 1,
                    area.height() - fromEdge.y() - size.height() + 1);
    };
    place(Label4, m_label4FromBottomRight);
    place(Label5, m_label5FromBottomRight);
}

// The frame in the middle of the usable part (without panels) of the screen it appears on.
// Before the first show the frame is not known yet and the window itself is centred.
QPoint TForm1::centredFramePosition() const {
    const QRect available = screen()->availableGeometry();
    const QSize frame = frameGeometry().size();
    return {available.x() + (available.width() - frame.width()) / 2,
            available.y() + (available.height() - frame.height()) / 2};
}

// Before the first show a window manager's frame is not known yet: the window itself goes in
// the middle of the usable part (without panels) of its screen, and a frame around it lies
// off the centre by half its decoration. Positions are the window's own (static gravity), so
// every window manager reads them alike. (A correction once framed was tried: window managers
// read a later request differently, xfwm4 as the frame's, openbox as the window's, and it
// made things worse as often as better.)
void TForm1::placeCentred() {
    winId();  // the native window, so that its position policy holds from the start
    windowHandle()->setPosition(centredFramePosition());
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    allowMaximiseWithoutResize(this);
}

// A maximised window may grow; back in its normal state it has its designed size again.
void TForm1::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        if (isMaximized()) {
            layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
            JvGradient1->setMinimumSize(kClientSize);
            JvGradient1->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            JvGradient1->setFixedSize(kClientSize);
            holdDesignedSize();
        }
    }
    QMainWindow::changeEvent(event);
}
