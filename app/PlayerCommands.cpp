// The controller: the window's commands that drive the media player.
#include <QLineEdit>

#include "app/Main.h"
#include "platform/widgets/FramedCommandLinkButton.h"
#include "platform/widgets/OpenDialog.h"
#include "player/MediaPlayer.h"

namespace {
// A notification while playing past this point restarts the track.
const int kRestartThresholdMs = 100;
}  // namespace

QString TForm1::fileNamePart(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

void TForm1::setPlayerButtons(bool playing) {
    Button3->setEnabled(!playing);
    Button2->setEnabled(playing);
}

void TForm1::Button3Click() {
    MP3Player->Play();
    setPlayerButtons(true);
}

void TForm1::Button2Click() {
    MP3Player->Pause();  // pauses a playing device, resumes a paused one
    setPlayerButtons(false);
}

void TForm1::ChangeMP3Music1Click() {
    if (MP3Player->Mode() == mpPlaying) MP3Player->Stop();
    const std::optional<QString> chosen = OpenDlg->execute(this);
    if (!chosen) return;
    playChosenFile(*chosen);
}

void TForm1::playChosenFile(const QString& path) {
    MP3Player->setFileName(path);
    MP3Player->Open();
    MP3Player->Play();
    MusicEdit->setText(fileNamePart(MP3Player->FileName()));
    // The bar shows the volume the new device really plays at.
    synchronizeVolumeBar();
}

void TForm1::openHandedFile(const QString& path) {
    if (MP3Player->Mode() == mpPlaying) MP3Player->Stop();
    playChosenFile(path);
}

void TForm1::urnOffPlayer1Click() { close(); }

void TForm1::MP3PlayerNotify() {
    MP3Player->setAutoRewind(true);
    if (MP3Player->Mode() == mpPlaying && MP3Player->Position() > kRestartThresholdMs) {
        MP3Player->Rewind();
        MP3Player->Play();
    }
    MP3Player->setNotify(true);
}
