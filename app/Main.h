#pragma once

#include <QMainWindow>
#include <memory>

#include "platform/widgets/OpenDialog.h"

class AudioBackend;
class BorderResizeWatch;
class FramedCommandLinkButton;
class GradientWidget;
class SessionHotKey;

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QScrollBar;
class ResumeCheckpoints;
class TMediaPlayer;
enum class NotifyKind;

// What a close request ends in: caHide ends the program (this is the main window),
// caNone cancels the close.
enum TCloseAction { caNone, caHide };

// The player's one window. Its handlers carry the program's logic; names of components
// and handlers are fixed by the player's design.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // `openDialog` may be replaced by tests; null means Qt's open dialog.
    explicit TForm1(AudioBackend& backend, std::unique_ptr<OpenDialog> openDialog = nullptr);
    ~TForm1() override;

    // Components.
    GradientWidget* JvGradient1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    TMediaPlayer* MP3Player = nullptr;
    FramedCommandLinkButton* Button2 = nullptr;
    FramedCommandLinkButton* Button3 = nullptr;
    QScrollBar* ScrollBar1 = nullptr;
    QLabel* musicEditLabel = nullptr;
    QLineEdit* MusicEdit = nullptr;
    std::unique_ptr<OpenDialog> OpenDlg;
    SessionHotKey* JvApplicationHotKey1 = nullptr;

    // Menus.
    QMenu* File1 = nullptr;
    QMenu* Settings1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* ChangeMP3Music1 = nullptr;
    QAction* urnOffPlayer1 = nullptr;
    QAction* BackgroundMode1 = nullptr;
    QAction* BackgroundModeOff1 = nullptr;
    QActionGroup* backgroundModeGroup = nullptr;
    QAction* HowToUse1 = nullptr;
    QAction* WebStore1 = nullptr;

    // Controller.
    void Button3Click();
    void Button2Click();
    void ChangeMP3Music1Click();
    void urnOffPlayer1Click();
    void MP3PlayerNotify();

    // Volume.
    void ScrollBar1Change();
    void SetVolume(int volume);
    int GetVolume();
    void synchronizeVolumeBar();
    void showServerVolume();

    // Lifecycle.
    void FormCreate();
    void InitPlayer();
    void FormClose(TCloseAction& action);
    void JvApplicationHotKey1HotKey();
    // The session or a signal ends the program: the real close, whatever the mode.
    void endSession();
    // The session asks for the state to be kept; the program goes on.
    void commitSession();

    void WebStore1Click();

    // Where Change MP3 Music and the restore show the name of the file in use.
    static QString fileNamePart(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createComponents(AudioBackend& backend);
    void createMenus();
    void connectHandlers();
    void setPlayerButtons(bool playing);
    void closeForReal();
    void keepAnchoredLabelsInPlace();
    QPoint centredFramePosition() const;
    void placeCentred();
    void holdDesignedSize();
    template <typename Handler>
    auto guarded(Handler handler);

    QSize m_designSize;
    QPoint m_label4FromBottomRight;
    QPoint m_label5FromBottomRight;
    bool m_ending = false;
    ResumeCheckpoints* m_checkpoints = nullptr;
    BorderResizeWatch* m_borderResizeWatch = nullptr;
};
