/*
 * Runs the window from start to close and checks what passes between it and the settings file. A
 * test writes the saved state first if it needs one, then creates the window, plays a song against
 * the fake backend's clock, closes or ends the session, and reads the settings back. The order
 * matters: create() reads the saved state, so writeIni has to come before it. Failed saves,
 * background mode and session events are covered as variations of the same path.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QScrollBar>
#include <QSettings>

#include "platform/widgets/FramedCommandLinkButton.h"
#include "player/MediaPlayer.h"
#include "player/ResumeState.h"
#include "tests/kits/FileSizeLimit.h"
#include "tests/kits/FormKit.h"

namespace {

// Real files on disk (the settings only name files that exist), played on a virtual clock.
class LifecycleTest : public ::testing::Test, public FormKit {
protected:
    void SetUp() override {
        m_song = m_media.filePath("Morning Song.mp3");
        // The temporary QFile closes at once and leaves an empty file behind. Its existence is
        // enough, since the length of 60000 ms comes from the backend.
        QFile(m_song).open(QIODevice::WriteOnly);
        backend.addFile(m_song.toStdString(), 60000);
        // This is the value the scroll bar is expected to show after a resumed start, on its range
        // of 1000.
        backend.setDefaultVolume(800);
    }
    // Replaces the whole settings file, so each caller supplies every key it needs below the
    // [General] header.
    void writeIni(const QByteArray& text) {
        QFile file(resumeStateFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\n" + text);
    }
    // QSettings cannot be copied; the returned object is built directly in the caller's
    // expression, and each call makes a new one.
    QSettings ini() const { return QSettings(resumeStateFilePath(), QSettings::IniFormat); }
    QByteArray songLine() const { return "LastFilePlayed=" + m_song.toUtf8() + "\n"; }
    TMediaPlayer& player() { return *form->MP3Player; }
    // Gives back what QWidget::close() reported: false means the window refused the close event
    // and stays open.
    bool closeWindow() {
        const bool closed = form->close();
        settle();
        return closed;
    }

    QTemporaryDir m_media;
    QString m_song;
};

TEST_F(LifecycleTest, AStartWithAPlayingStatePlaysOnFromTheSavedPlace) {
    writeIni(songLine() + "LastPosEnd=37250\nPlayingWhenClosed=1\n");
    create();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(player().Mode(), mpPlaying);
    EXPECT_EQ(player().Position(), 37250);
    EXPECT_EQ(form->MusicEdit->text(), "Morning Song.mp3");
    EXPECT_FALSE(form->Button3->isEnabled());
    EXPECT_TRUE(form->Button2->isEnabled());
    // A start that opened the song leaves the range at 1000; the failed start further down still
    // has 100.
    EXPECT_EQ(form->ScrollBar1->maximum(), 1000);
    EXPECT_EQ(form->ScrollBar1->value(), 800);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LifecycleTest, AStartWithAPausedStateWaitsAndPlayStartsAtTheSavedPlace) {
    writeIni(songLine() + "LastPosEnd=5000\nPlayingWhenClosed=0\n");
    create();
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_TRUE(form->Button3->isEnabled());
    EXPECT_FALSE(form->Button2->isEnabled());
    // Nothing plays until this click, and the click must go to the saved 5000 ms rather than to
    // the beginning.
    form->Button3->click();
    EXPECT_EQ(player().Mode(), mpPlaying);
    EXPECT_EQ(player().Position(), 5000);
}

TEST_F(LifecycleTest, AnErrorAtStartUpIsShownAndTheRestOfTheStartIsSkipped) {
    writeIni(songLine() + "LastPosEnd=abc\nPlayingWhenClosed=1\n");
    create();
    // The position "abc" is not a number, so the start stops there: no name is shown, the volume
    // range is not set up and no device is opened, even though PlayingWhenClosed is 1.
    EXPECT_EQ(errors, QStringList{"Invalid data type for 'LastPosEnd'"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->MusicEdit->text().isEmpty());
    EXPECT_EQ(form->ScrollBar1->maximum(), 100);
    EXPECT_EQ(player().DeviceID(), 0);
    // The window stays usable.
    choose(m_song);
    EXPECT_EQ(player().Mode(), mpPlaying);
}

TEST_F(LifecycleTest, ARealCloseSavesAndClosesTheDevice) {
    create();
    choose(m_song);
    backend.advance(1200);
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(player().DeviceID(), 0);
    EXPECT_EQ(ini().value("LastFilePlayed").toString(), m_song);
    // The clock moved 1200 ms after the song began to play, and that is the position saved, in
    // milliseconds.
    EXPECT_EQ(ini().value("LastPosEnd").toString(), "1200");
    EXPECT_EQ(ini().value("PlayingWhenClosed").toString(), "1");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LifecycleTest, ACloseWithNothingEverOpenedWritesOnlyThePlayingFlag) {
    create();
    EXPECT_TRUE(closeWindow());
    // With no file opened there is no name or position to store, so those keys must be absent, not
    // empty.
    EXPECT_EQ(ini().allKeys(), QStringList{"PlayingWhenClosed"});
    EXPECT_EQ(ini().value("PlayingWhenClosed").toString(), "0");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LifecycleTest, ClosingWhilePausedSavesTheMusicAsNotPlaying) {
    create();
    choose(m_song);
    // Choosing a file starts the music but leaves Stop disabled. Clicking Play first enables it;
    // otherwise the later click on Button2 would do nothing.
    form->Button3->click();
    backend.advance(900);
    form->Button2->click();
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(ini().value("PlayingWhenClosed").toString(), "0");
    EXPECT_EQ(ini().value("LastPosEnd").toString(), "900");
}

TEST_F(LifecycleTest, AFailedSaveAbandonsTheCloseAndTheMusicPlaysOn) {
    create();
    choose(m_song);
    {
        // Sixteen bytes cannot hold the [General] header (10 with its line end) and the first
        // key's name, so the save must fail. The inner scope ends the limit before the remaining
        // checks.
        const FileSizeLimit diskFull(16);  // the write fails once the file is open
        ASSERT_TRUE(diskFull.ok());
        EXPECT_FALSE(closeWindow());
    }
    EXPECT_EQ(errors, QStringList{"Failed to set data for 'LastFilePlayed'"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(player().Mode(), mpPlaying);
}

TEST_F(LifecycleTest, ACloseWithNowhereToSaveGoesOnSilently) {
    create();
    choose(m_song);
    // The change of file's checkpoint wrote the settings; a directory takes their place.
    ASSERT_TRUE(QFile::remove(resumeStateFilePath()));
    // A directory at that path cannot be opened as a file. Unlike a write that fails midway, this
    // neither stops the close nor shows an error.
    ASSERT_TRUE(QDir().mkpath(resumeStateFilePath()));
    EXPECT_TRUE(closeWindow());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    EXPECT_EQ(player().DeviceID(), 0);
}

TEST_F(LifecycleTest, InBackgroundModeACloseKeepsTheProgramAndTheMusicGoing) {
    create();
    choose(m_song);
    // The change of file's checkpoint wrote the settings; the closes below must not.
    ASSERT_TRUE(QFile::remove(resumeStateFilePath()));
    form->BackgroundMode1->trigger();
    // Two ways of asking to leave are tried: the null entry stands for closing the window, the
    // other for the menu action. Both must minimise it, keep the music playing and save nothing.
    for (QAction* request : {static_cast<QAction*>(nullptr), form->urnOffPlayer1}) {
        // The round before left the window minimised, so it is brought back first; otherwise the
        // check below would pass without the request doing anything.
        form->showNormal();
        settle();
        if (request) {
            request->trigger();
            settle();
        } else {
            EXPECT_FALSE(closeWindow());
        }
        // Offscreen there is no X11 hot key to bring a hidden window back: it is minimised.
        EXPECT_TRUE(form->isMinimized());
        EXPECT_EQ(player().Mode(), mpPlaying);
        EXPECT_FALSE(QFile::exists(resumeStateFilePath()));
    }
    form->JvApplicationHotKey1HotKey();
    EXPECT_FALSE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(LifecycleTest, BackgroundModeClickedTwiceIsOffAgain) {
    create();
    choose(m_song);
    form->BackgroundMode1->trigger();
    form->BackgroundMode1->trigger();
    // The second trigger unchecks the item, so this close is accepted and saves, as the flag read
    // below shows.
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(ini().value("PlayingWhenClosed").toString(), "1");
}

TEST_F(LifecycleTest, TheHotKeyShowsAHiddenWindow) {
    create();
    form->hide();
    form->JvApplicationHotKey1HotKey();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(LifecycleTest, TheSessionsEndClosesForRealEvenInBackgroundMode) {
    create();
    choose(m_song);
    backend.advance(3000);
    form->BackgroundMode1->trigger();
    // Background mode would turn an ordinary close into a minimise. The session's end goes past
    // it: the device is closed and the position of 3000 ms is saved.
    form->endSession();
    EXPECT_EQ(player().DeviceID(), 0);
    EXPECT_EQ(ini().value("LastPosEnd").toString(), "3000");
    EXPECT_EQ(ini().value("PlayingWhenClosed").toString(), "1");
}

// The session manager's commit may be a checkpoint or a logout that is cancelled later: the
// state is kept and the music plays on; a second commit keeps the later place.
TEST_F(LifecycleTest, TheSessionsCommitSavesAndThePlayerGoesOn) {
    create();
    choose(m_song);
    backend.advance(2000);
    form->commitSession();
    EXPECT_EQ(ini().value("LastPosEnd").toString(), "2000");
    EXPECT_EQ(ini().value("PlayingWhenClosed").toString(), "1");
    // A device that is still open sets this apart from endSession, which leaves DeviceID at 0.
    EXPECT_NE(player().DeviceID(), 0);
    EXPECT_EQ(player().Mode(), mpPlaying);
    EXPECT_TRUE(form->isVisible());
    backend.advance(1000);
    form->commitSession();
    EXPECT_EQ(ini().value("LastPosEnd").toString(), "3000");
    EXPECT_TRUE(errors.isEmpty());
}

}  // namespace
