#pragma once

#include <QMainWindow>
#include <memory>

#include "OpenDialog.h"

class AudioBackend;
class FramedCommandLinkButton;
class GlobalHotKey;
class GradientWidget;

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
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// The player's one window. Its handlers carry the program's logic; names of components
// and handlers are fixed by the player's design.
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // `openDialog` may be replaced by tests; null means Qt's open dialog.
    explicit TForm1(AudioBackend& backend, std::unique_ptr<OpenDialog> openDialog = nullptr);
    ~TForm1() override;

    // Components.
    GradientWidget* JvGradient1;
    QLabel* Label4;
    QLabel* Label5;
    QLabel* Label1;
    TMediaPlayer* MP3Player;
    FramedCommandLinkButton* Button2;
    FramedCommandLinkButton* Button3;
    QScrollBar* ScrollBar1;
    QLabel* MusicEditLabel;
    QLineEdit* MusicEdit;
    std::unique_ptr<OpenDialog> OpenDlg;
    GlobalHotKey* JvApplicationHotKey1;

    // Menus.
    QMenu* File1;
    QMenu* Settings1;
    QMenu* Help1;
    QAction* ChangeMP3Music1;
    QAction* urnOffPlayer1;
    QAction* BackgroundMode1;
    QAction* BackgroundModeOff1;
    QActionGroup* BackgroundModeGroup;
    QAction* HowToUse1;
    QAction* WebStore1;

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

    // Lifecycle.
    void FormCreate();
    void InitPlayer();
    void FormClose(TCloseAction& action);
    void JvApplicationHotKey1HotKey();
    // The session or a signal ends the program: the real close, whatever the mode.
    void endSession();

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
    template <typename Handler>
    auto guarded(Handler handler);

    QSize m_designSize;
    QPoint m_label4FromBottomRight;
    QPoint m_label5FromBottomRight;
    bool m_ending = false;
    ResumeCheckpoints* m_checkpoints = nullptr;
};
