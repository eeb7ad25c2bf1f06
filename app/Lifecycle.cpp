// Start-up, close, background mode and the hot key.
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>

#include "app/ErrorBox.h"
#include "app/Main.h"
#include "platform/hotkey/SessionHotKey.h"
#include "platform/widgets/WindowActivation.h"
#include "player/MediaPlayer.h"
#include "player/ResumeCheckpoints.h"
#include "player/ResumeState.h"

void TForm1::FormCreate() {
    m_checkpoints = new ResumeCheckpoints(*MP3Player, this);
    InitPlayer();
    MP3Player->setNotify(true);
    MP3Player->setAutoRewind(true);
}

void TForm1::InitPlayer() {
    show();
    raise();
    activateWindow();
    if (m_start == Start::AtLastPlace && m_checkpoints->restore()) setPlayerButtons(true);
    if (!MP3Player->FileName().isEmpty()) MusicEdit->setText(fileNamePart(MP3Player->FileName()));
    synchronizeVolumeBar();
}

void TForm1::FormClose(TCloseAction& action) {
    if (BackgroundMode1->isChecked()) {
        action = caNone;
        // Hidden, only the hot key brings the window back: without it, stay reachable.
        if (JvApplicationHotKey1->isRegistered()) {
            hide();
        } else {
            showMinimized();
        }
        return;
    }
    // No checkpoint may land after the close's save. A failed save cancels the close, so the
    // checkpoints go on until closeForReal ends them.
    m_checkpoints->settleWrites();
    saveResumeState(placeOf(*MP3Player));
    closeForReal();
}

// Pause (which resumes a paused device) and close; nothing here may stop the close.
void TForm1::closeForReal() {
    m_checkpoints->end();
    try {
        MP3Player->Pause();
        MP3Player->Close();
    } catch (...) {
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (m_ending) {
        event->accept();
        return;
    }
    TCloseAction action = caHide;
    const bool closed = runGuarded(this, [&] { FormClose(action); });
    if (!closed || action == caNone) {
        event->ignore();
        return;
    }
    event->accept();
    m_ending = true;
    QCoreApplication::quit();
}

void TForm1::endSession() {
    if (m_ending) return;
    m_ending = true;
    // Nobody is left to answer an error box now: keep what can be kept and go.
    m_checkpoints->settleWrites();
    try {
        saveResumeState(placeOf(*MP3Player));
    } catch (...) {
    }
    closeForReal();
    QCoreApplication::quit();
}

void TForm1::commitSession() {
    m_checkpoints->settleWrites();
    try {
        saveResumeState(placeOf(*MP3Player));
    } catch (...) {
    }
}

// On Wayland the portal's press may carry an activation token: the compositor's leave for the
// window to come forward.
void TForm1::JvApplicationHotKey1HotKey() {
    bringWindowBack(*this, JvApplicationHotKey1->takeActivationToken());
}
