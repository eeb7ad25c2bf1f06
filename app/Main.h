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
    // A start with a file handed to it (app/OpenRequests.h) leaves the last place closed: the
    // handed file is opened next.
    enum class Start { AtLastPlace, WithHandedFile };

    // `openDialog` may be replaced by tests; null means Qt's open dialog.
    explicit TForm1(AudioBackend& backend, std::unique_ptr<OpenDialog> openDialog = nullptr,
                    Start start = Start::AtLastPlace);
    ~TForm1() override;

    // Components (built in app/Main.cpp).
    GradientWidget* JvGradient1 = nullptr;  // the background's colour bands
    QLabel* Label4 = nullptr;               // "Kelto MP3 player was brought to you by:"
    QLabel* Label5 = nullptr;               // the maker's web address
    QLabel* Label1 = nullptr;               // "Volume:"
    TMediaPlayer* MP3Player = nullptr;
    FramedCommandLinkButton* Button2 = nullptr;  // Stop: pauses, and resumes a paused play
    FramedCommandLinkButton* Button3 = nullptr;  // Play
    QScrollBar* ScrollBar1 = nullptr;            // the volume, 0 to 1000
    QLabel* musicEditLabel = nullptr;
    QLineEdit* MusicEdit = nullptr;  // the name of the file in use
    std::unique_ptr<OpenDialog> OpenDlg;
    SessionHotKey* JvApplicationHotKey1 = nullptr;  // Ctrl+F3

    // Menus (app/Main.cpp).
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

    // Controller (app/PlayerCommands.cpp).
    void Button3Click();
    void Button2Click();
    void ChangeMP3Music1Click();
    // The part of Change MP3 Music after its dialog: opens and plays `path`, and shows its name.
    void playChosenFile(const QString& path);
    // A file handed from outside (app/OpenRequests.h), opened as Change MP3 Music opens one.
    void openHandedFile(const QString& path);
    void urnOffPlayer1Click();
    void MP3PlayerNotify();

    // Volume (app/VolumeCommands.cpp).
    void ScrollBar1Change();
    void SetVolume(int volume);
    int GetVolume();
    void synchronizeVolumeBar();
    void showServerVolume();

    // Lifecycle (app/Lifecycle.cpp).
    void FormCreate();
    void InitPlayer();
    void FormClose(TCloseAction& action);
    void JvApplicationHotKey1HotKey();
    // The session or a signal ends the program: the real close, whatever the mode.
    void endSession();
    // The session asks for the state to be kept; the program goes on.
    void commitSession();

    // app/Main.cpp.
    void WebStore1Click();

    // Where Change MP3 Music and the restore show the name of the file in use
    // (app/PlayerCommands.cpp).
    static QString fileNamePart(const QString& path);

signals:
    // Something with a URI was dropped on the window: the first URI (app/Main.cpp).
    void musicDropped(const QString& uri);

protected:
    // closeEvent in app/Lifecycle.cpp, the others in app/Main.cpp.
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // app/Main.cpp, but setPlayerButtons (app/PlayerCommands.cpp) and closeForReal
    // (app/Lifecycle.cpp).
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
    Start m_start;
    ResumeCheckpoints* m_checkpoints = nullptr;
    BorderResizeWatch* m_borderResizeWatch = nullptr;
};
