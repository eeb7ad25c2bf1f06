/*
 * Drives the window's buttons and menu action against a simulated audio backend and checks the
 * player's mode and position, the buttons and the errors shown. Two tracks of 10000 and 4000 ms
 * are registered before the form is created. The click and advance helpers end with settle(),
 * which lets queued notifications reach the form; a test that triggers an action directly must
 * call settle() itself.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "platform/widgets/FramedCommandLinkButton.h"
#include "player/MediaPlayer.h"
#include "tests/kits/FormKit.h"

namespace {

const QString kSong = QStringLiteral("/music/First Song.mp3");
const QString kOther = QStringLiteral("/music/AC\\DC: Live.wav");

class ControllerTest : public ::testing::Test, public FormKit {
protected:
    void SetUp() override {
        backend.addFile(kSong.toStdString(), 10000);
        backend.addFile(kOther.toStdString(), 4000);
        create();
    }
    TMediaPlayer& player() { return *form->MP3Player; }
    void clickPlay() {
        form->Button3->click();
        settle();
    }
    void clickStop() {
        form->Button2->click();
        settle();
    }
    void advance(int ms) {
        backend.advance(ms);
        settle();
    }
};

TEST_F(ControllerTest, ChoosingAFilePlaysItAndShowsItsNameWithoutTouchingTheButtons) {
    choose(kOther);
    EXPECT_EQ(player().Mode(), mpPlaying);
    EXPECT_EQ(player().FileName(), kOther);
    // Only "/" separates a Linux path; "\" and ":" belong to the name.
    EXPECT_EQ(form->MusicEdit->text(), "AC\\DC: Live.wav");
    EXPECT_TRUE(playEnabled());
    EXPECT_FALSE(stopEnabled());
}

TEST_F(ControllerTest, StopPausesAndPlayResumesWhereItWas) {
    choose(kSong);
    clickPlay();
    advance(1500);
    clickStop();
    EXPECT_EQ(player().Mode(), mpPaused);
    EXPECT_TRUE(playEnabled());
    EXPECT_FALSE(stopEnabled());
    // Time passing while paused must not count: the position stays 1500, not 2500.
    advance(1000);
    clickPlay();
    EXPECT_EQ(player().Mode(), mpPlaying);
    EXPECT_EQ(player().Position(), 1500);
    EXPECT_FALSE(playEnabled());
    EXPECT_TRUE(stopEnabled());
}

TEST_F(ControllerTest, StopAfterTheNaturalEndFlipsTheButtonsAndPlayStartsOver) {
    choose(kOther);
    clickPlay();
    advance(5000);
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_EQ(player().Position(), 4000);
    clickStop();
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_TRUE(playEnabled());
    EXPECT_FALSE(stopEnabled());
    // At 4000 of 4000 ms auto-rewind applies, so startPlaying plays from 0.
    clickPlay();
    EXPECT_EQ(player().Mode(), mpPlaying);
    EXPECT_EQ(player().Position(), 0);
}

TEST_F(ControllerTest, ChangingMusicWhilePausedOpensTheNewFileInItsPlace) {
    choose(kSong);
    clickPlay();
    advance(700);
    clickStop();
    // Taken before the change, so the lookup can show that the old device is gone, not merely
    // unused.
    const int pausedDevice = player().DeviceID();
    choose(kOther);
    EXPECT_EQ(findAudioDevice(pausedDevice), nullptr);
    EXPECT_EQ(backend.current()->path(), kOther.toStdString());
    EXPECT_EQ(player().Mode(), mpPlaying);
}

TEST_F(ControllerTest, CancellingTheDialogLeavesTheTrackStoppedAndTheButtonsAsTheyWere) {
    choose(kSong);
    clickPlay();
    advance(2000);
    dialog->answers.push_back(std::nullopt);
    form->ChangeMP3Music1->trigger();
    settle();
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_FALSE(playEnabled());
    EXPECT_TRUE(stopEnabled());

    clickStop();  // nothing to pause, but the buttons swap
    EXPECT_EQ(player().Mode(), mpStopped);
    EXPECT_TRUE(playEnabled());
    clickPlay();
    EXPECT_EQ(player().Mode(), mpPlaying);
    // 2000 is short of the 10000 ms length, so auto-rewind does not apply and play goes on from
    // there.
    EXPECT_EQ(player().Position(), 2000);
}

// A second Play supersedes the first one's notification; the rule then restarts a track
// that is playing past its first 100 ms, and leaves one at exactly 100 ms alone.
TEST_F(ControllerTest, ANotificationWhilePlayingRestartsTheTrackOnlyPast100Ms) {
    for (auto [playedMs, expectedMs] : {std::pair{100, 100}, std::pair{101, 0}}) {
        SCOPED_TRACE(playedMs);
        choose(kSong);
        advance(playedMs);
        clickPlay();
        EXPECT_EQ(player().Mode(), mpPlaying);
        EXPECT_EQ(player().Position(), expectedMs);
        EXPECT_FALSE(playEnabled());
        EXPECT_TRUE(stopEnabled());
        // Swaps the buttons back. Choosing a file leaves them alone, so the second round would
        // otherwise click a disabled Play button, which Qt ignores.
        clickStop();
    }
}

TEST_F(ControllerTest, APendingStartPositionAppliesToTheNextFileOpened) {
    player().setStartPos(3000);
    // Done by hand rather than with choose(), to read the position before queued notifications are
    // delivered.
    dialog->answers.push_back(kSong);
    form->ChangeMP3Music1->trigger();
    EXPECT_EQ(player().Position(), 3000);
    // The open's notification then finds the track playing past 100 ms and restarts it.
    settle();
    EXPECT_EQ(player().Position(), 0);
    EXPECT_EQ(player().Mode(), mpPlaying);

    player().setStartPos(6000);  // beyond the end of the next file: refused, silently
    choose(kOther);
    // setStartPos does not clamp as seekTo does, so 6000 reaches the device for a 4000 ms track.
    // startPlaying answers a refusal with a Failure notification, not a PlayerError, so no error
    // is shown.
    EXPECT_NE(player().Mode(), mpPlaying);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(ControllerTest, CommandsWithoutADeviceShowTheErrorAndKeepTheButtons) {
    clickPlay();
    // PlayerError carries this text without the full stop; the shown message has it.
    EXPECT_EQ(errors, QStringList{"No MCI device open."});
    EXPECT_TRUE(playEnabled());
    EXPECT_FALSE(stopEnabled());

    // Qt ignores click() on a disabled button, so without this the click would never reach the
    // player.
    form->Button2->setEnabled(true);  // as after a Play whose file later failed to open
    errors.clear();
    clickStop();
    EXPECT_EQ(errors, QStringList{"No MCI device open."});
    EXPECT_TRUE(stopEnabled());
}

TEST_F(ControllerTest, AFileThatCannotBeOpenedKeepsTheOldNameShown) {
    choose(kSong);
    clickPlay();
    choose(QStringLiteral("/music/broken.mp3"));
    EXPECT_EQ(errors, QStringList{"This file is neither MP3 nor WAV audio."});
    // The name is set before the open is tried, so it stays. Open also closes the old device
    // first, hence the id of 0 below.
    EXPECT_EQ(player().FileName(), "/music/broken.mp3");
    EXPECT_EQ(form->MusicEdit->text(), "First Song.mp3");
    EXPECT_EQ(player().DeviceID(), 0);
    EXPECT_FALSE(playEnabled());
    EXPECT_TRUE(stopEnabled());

    errors.clear();
    clickStop();  // the old device was closed by the failed open
    EXPECT_EQ(errors, QStringList{"No MCI device open."});
}

TEST_F(ControllerTest, TheWindowCarriesOnAfterAnError) {
    clickPlay();
    ASSERT_EQ(errors.size(), 1);
    choose(kSong);
    EXPECT_EQ(player().Mode(), mpPlaying);
    // The list was not cleared, so a count still at 1 means the choice added no error.
    EXPECT_EQ(errors.size(), 1);
}

}  // namespace
