/*
 * Drives a TMediaPlayer over a virtual clock and checks what its commands leave behind: mode,
 * position, errors, signals and posted notifications. PlayerRig owns the backend, the player and a
 * log of the notifications raised. A test issues commands, moves time with backend.advance() and
 * then calls delivered(), which pumps the event loop and empties the log. Because notifications
 * are posted, the log stays empty until that pump. The table-driven tests build a fresh rig for
 * each row, so no device, pending setting or log entry carries over to the next.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <vector>

#include "player/MediaPlayer.h"
#include "player/PlayerError.h"
#include "tests/kits/CommandError.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/VirtualClockBackend.h"

namespace {

const char* const kSong = "/music/song.mp3";
const char* const kOther = "/music/other.wav";

// A player on a virtual clock, with every notification it raised.
struct PlayerRig {
    PlayerRig() : player(backend) {
        // Lengths are in milliseconds: 10 s and 3 s, and the positions and clock steps in the
        // tests are worked out from them.
        backend.addFile(kSong, 10000);
        backend.addFile(kOther, 3000);
        // The lambda captures this, so a rig must stay where it was built; the tests construct it
        // in place and pass it by reference.
        QObject::connect(&player, &TMediaPlayer::OnNotify,
                         [this](NotifyKind kind) { notes.push_back(kind); });
    }

    // Delivers what the commands posted and returns it.
    std::vector<NotifyKind> delivered() {
        // The pump comes first, as nothing is in the log before it. The log is then copied and
        // cleared, so a call returns just what arrived since the previous one.
        deliverPosted(kPlayerPasses);
        auto result = notes;
        notes.clear();
        return result;
    }

    // Setting the name opens nothing; Open does, and raises if the device refuses. A Notify
    // setting made before this call is used up by that Open.
    void openSong(const char* path = kSong) {
        player.setFileName(path);
        player.Open();
    }

    // Playing with no notification outstanding.
    void startPlayingQuietly() {
        openSong();
        // This has to stand between the two commands. Set before openSong() it would be consumed
        // by the Open, and Play, left unset, would then notify at the end.
        player.setNotify(false);
        player.Play();
        ASSERT_TRUE(delivered().empty());
    }

    // Declared ahead of the player, which is built from it and so is also destroyed before it.
    VirtualClockBackend backend;
    TMediaPlayer player;
    std::vector<NotifyKind> notes;
};

// Inherits the rig so that test bodies reach player, backend and notes directly; rows of a table
// use PlayerRig objects of their own.
class MediaPlayerTest : public ::testing::Test, public PlayerRig {};

using K = NotifyKind;

TEST_F(MediaPlayerTest, CommandsNeedingADeviceFailWhenNoneIsOpen) {
    // Each command is wrapped in a lambda because errorOf() runs it and hands back the text of the
    // error it raised.
    const std::vector<std::pair<const char*, std::function<void()>>> commands = {
        {"Play", [&] { player.Play(); }},
        {"Pause", [&] { player.Pause(); }},
        {"Stop", [&] { player.Stop(); }},
        {"Rewind", [&] { player.Rewind(); }},
    };
    for (const auto& [name, command] : commands) {
        EXPECT_EQ(errorOf(command), "No MCI device open") << name;
    }
    // Close is the exception: with nothing open it has nothing to do and raises no error. The
    // queries below answer with neutral values instead of raising too.
    EXPECT_EQ(errorOf([&] { player.Close(); }), "");
    EXPECT_EQ(player.Mode(), mpNotReady);
    EXPECT_EQ(player.Position(), 0);
    EXPECT_EQ(player.DeviceID(), 0);
    EXPECT_TRUE(delivered().empty());
}

TEST_F(MediaPlayerTest, OpenKeepsFileNameAndReportsTheDevicesOwnError) {
    // This path was never added to the backend, so Open fails, while the name set beforehand stays
    // and no device id is left.
    player.setFileName("/music/broken.mp3");
    EXPECT_EQ(player.FileName(), "/music/broken.mp3");
    EXPECT_EQ(errorOf([&] { player.Open(); }), "This file is neither MP3 nor WAV audio.");
    EXPECT_EQ(player.DeviceID(), 0);

    backend.setOpenError("");
    EXPECT_EQ(errorOf([&] { player.Open(); }), "Unknown error code");

    // A failed Open does not spoil the player: the next one, with a known file, succeeds and
    // reports that file's 10000 ms.
    openSong();
    EXPECT_NE(player.DeviceID(), 0);
    EXPECT_EQ(player.Mode(), mpStopped);
    EXPECT_EQ(player.Length(), 10000);
}

TEST_F(MediaPlayerTest, OpenClosesTheDeviceAlreadyOpen) {
    openSong();
    // Kept because the second Open gives a new id; the old one must then no longer find a device,
    // or two would be open at once.
    int first = player.DeviceID();
    openSong(kOther);
    EXPECT_NE(player.DeviceID(), first);
    EXPECT_EQ(findAudioDevice(first), nullptr);
    EXPECT_EQ(backend.current()->path(), kOther);
}

// Which notifications a command asks for, by the pending Notify setting.
TEST_F(MediaPlayerTest, NotifyRequestsFollowThePendingSetting) {
    // The state a row is brought into before its command. Paused is reached by way of Playing, and
    // None leaves the player without a device.
    enum class Setup { None, Open, Playing, Paused };
    struct Case {
        const char* name;
        Setup setup;
        // Empty means that setNotify() is not called at all, which differs from false: a Play left
        // unset still notifies at the end, a Play set to false does not.
        std::optional<bool> pending;
        std::function<void(PlayerRig&)> command;
        // What arrives with the clock standing still, as opposed to what needs the media to run
        // out.
        std::vector<K> immediately;
        std::vector<K> atTheEnd;  // after the clock runs past the end
    };
    auto open = [](PlayerRig& t) { t.openSong(); };
    auto reopen = [](PlayerRig& t) { t.openSong(kOther); };
    auto close = [](PlayerRig& t) { t.player.Close(); };
    auto stop = [](PlayerRig& t) { t.player.Stop(); };
    auto pause = [](PlayerRig& t) { t.player.Pause(); };
    auto play = [](PlayerRig& t) { t.player.Play(); };
    // The rows show two defaults. Open, Close, Stop and a Pause that pauses notify only when asked
    // to; Play and a Pause that resumes notify at the end unless told not to.
    const std::vector<Case> cases = {
        {"open, unset", Setup::None, {}, open, {}, {}},
        {"open, on", Setup::None, true, open, {K::Successful}, {}},
        {"open, off", Setup::None, false, open, {}, {}},
        {"open over a device, on", Setup::Open, true, reopen, {K::Successful}, {}},
        {"close, unset", Setup::Open, {}, close, {}, {}},
        {"close, on", Setup::Open, true, close, {K::Successful}, {}},
        {"stop, unset", Setup::Open, {}, stop, {}, {}},
        {"stop, on", Setup::Open, true, stop, {K::Successful}, {}},
        {"stop, off", Setup::Open, false, stop, {}, {}},
        {"pause, unset", Setup::Playing, {}, pause, {}, {}},
        {"pause, on", Setup::Playing, true, pause, {K::Successful}, {}},
        {"play, unset", Setup::Open, {}, play, {}, {K::Successful}},
        {"play, on", Setup::Open, true, play, {}, {K::Successful}},
        {"play, off", Setup::Open, false, play, {}, {}},
        {"resume, unset", Setup::Paused, {}, pause, {}, {K::Successful}},
        {"resume, off", Setup::Paused, false, pause, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig t;
        if (c.setup != Setup::None) t.openSong();
        if (c.setup == Setup::Playing || c.setup == Setup::Paused) t.startPlayingQuietly();
        // Pausing with the setting unset posts nothing, so the log is still empty when the row's
        // own command starts.
        if (c.setup == Setup::Paused) t.player.Pause();
        ASSERT_TRUE(t.delivered().empty());

        // Set after the preparation, whose commands would otherwise use the setting up before the
        // one under test.
        if (c.pending) t.player.setNotify(*c.pending);
        c.command(t);
        EXPECT_TRUE(t.notes.empty()) << "notifications must be posted, never raised inline";
        EXPECT_EQ(t.delivered(), c.immediately);
        // 20000 ms is longer than either file, so whatever is playing reaches its end here.
        t.backend.advance(20000);
        EXPECT_EQ(t.delivered(), c.atTheEnd);

        // The setting was consumed: a stop now asks for nothing.
        if (t.player.DeviceID() != 0) {
            t.player.Stop();
            EXPECT_TRUE(t.delivered().empty());
        }
    }
}

TEST_F(MediaPlayerTest, CommandsThatDoNothingLeaveThePendingSetting) {
    // Close with nothing open, Rewind, and Pause of a stopped device consume nothing.
    player.setNotify(true);
    player.Close();
    openSong();
    // This notification is the Open's. Had Close used up the setting, the Open would have been
    // unset and the log empty.
    EXPECT_EQ(delivered(), std::vector<K>{K::Successful});

    player.setNotify(true);
    player.Rewind();
    player.Pause();
    EXPECT_TRUE(delivered().empty());
    // Stop collects the setting that Rewind and Pause left alone; an unset Stop would post
    // nothing.
    player.Stop();
    EXPECT_EQ(delivered(), std::vector<K>{K::Successful});
}

TEST_F(MediaPlayerTest, EachPlayRequestEndsInExactlyOneNotification) {
    struct Case {
        const char* name;
        std::function<void(PlayerRig&)> then;
        std::vector<K> expected;
    };
    // Play runs with the setting unset, so a request is outstanding in each row. Another Play
    // supersedes it, while the other commands abort it. In the "end" row 500 + 10000 ms lies past
    // the 10000 ms of the song.
    const std::vector<Case> cases = {
        {"play again", [](PlayerRig& t) { t.player.Play(); }, {K::Superseded}},
        {"pause", [](PlayerRig& t) { t.player.Pause(); }, {K::Aborted}},
        {"stop", [](PlayerRig& t) { t.player.Stop(); }, {K::Aborted}},
        {"rewind", [](PlayerRig& t) { t.player.Rewind(); }, {K::Aborted}},
        {"close", [](PlayerRig& t) { t.player.Close(); }, {K::Aborted}},
        {"open another", [](PlayerRig& t) { t.openSong(kOther); }, {K::Aborted}},
        {"end", [](PlayerRig& t) { t.backend.advance(10000); }, {K::Successful}},
        {"failure", [](PlayerRig& t) { t.backend.current()->injectFailure("gone"); }, {K::Failure}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerRig t;
        t.openSong();
        t.player.Play();
        t.backend.advance(500);
        ASSERT_TRUE(t.delivered().empty());
        t.player.setNotify(false);  // the follow-up command asks for nothing of its own
        c.then(t);
        EXPECT_EQ(t.delivered(), c.expected);
        // Guards the "exactly one": in the "play again" row the second play runs out during this
        // step and must stay quiet, because it was started with false.
        t.backend.advance(20000);
        EXPECT_TRUE(t.delivered().empty());
    }
}

TEST_F(MediaPlayerTest, ModeAndPositionFollowTheDevice) {
    openSong();
    player.Play();
    EXPECT_EQ(player.Mode(), mpPlaying);
    backend.advance(1234);
    EXPECT_EQ(player.Position(), 1234);
    player.Pause();
    EXPECT_EQ(player.Mode(), mpPaused);
    // Time passing while paused must not count: 1234 stays 1234, and the 100 ms after the resume
    // make 1334.
    backend.advance(1000);
    EXPECT_EQ(player.Position(), 1234);
    player.Pause();  // resumes
    EXPECT_EQ(player.Mode(), mpPlaying);
    backend.advance(100);
    EXPECT_EQ(player.Position(), 1334);
    player.Stop();
    EXPECT_EQ(player.Mode(), mpStopped);
    player.Play();  // on from the position reached
    EXPECT_EQ(player.Position(), 1334);
    // Rewind of a playing device also stops it, so both the position and the mode change.
    player.Rewind();
    EXPECT_EQ(player.Position(), 0);
    EXPECT_EQ(player.Mode(), mpStopped);
    player.Close();
    EXPECT_EQ(player.Mode(), mpNotReady);
}

TEST_F(MediaPlayerTest, StartPositionStaysPendingAcrossOpenUntilAPlayConsumesIt) {
    player.setStartPos(2500);
    openSong();
    openSong(kOther);
    // Neither Open uses the start position up. 2500 still lies within the 3000 ms of the file
    // opened last, so the Play can start there.
    EXPECT_EQ(player.pendingStartPos(), 2500);
    player.Play();
    EXPECT_EQ(player.Position(), 2500);
    EXPECT_FALSE(player.pendingStartPos());
    // 100 ms on from 2500 is 2600. The second Play finds no start position pending and goes on
    // from there instead of jumping back to 2500.
    backend.advance(100);
    player.Stop();
    player.Play();
    EXPECT_EQ(player.Position(), 2600);
}

TEST_F(MediaPlayerTest, StartPositionBeyondTheEndIsRefusedSilently) {
    player.setStartPos(5000);
    openSong(kOther);  // 3 s long
    // 5000 lies past the 3000 ms of this file. Play raises nothing; the refusal shows as a Failure
    // notification, and the start position is used up all the same.
    player.Play();
    EXPECT_NE(player.Mode(), mpPlaying);
    EXPECT_FALSE(player.pendingStartPos());
    EXPECT_EQ(delivered(), std::vector<K>{K::Failure});
}

TEST_F(MediaPlayerTest, PlayAtTheEndRewindsFirstOnlyWithAutoRewind) {
    openSong(kOther);
    player.Play();
    backend.advance(3000);
    EXPECT_EQ(player.Position(), 3000);
    EXPECT_EQ(player.Mode(), mpStopped);
    // AutoRewind has not been touched yet, so this Play shows the default: from 3000 back to 0,
    // then playing.
    player.Play();
    EXPECT_EQ(player.Mode(), mpPlaying);
    EXPECT_EQ(player.Position(), 0);

    backend.advance(3000);
    player.setAutoRewind(false);
    player.Play();
    // Without the rewind the position stays at 3000 even when time moves on.
    backend.advance(1);
    EXPECT_EQ(player.Position(), 3000);
}

// The desktop's media controls move the place: a playing device plays on from there and the
// play request it had stays the one that ends at the end; one that is paused stays paused and
// resumes there.
TEST_F(MediaPlayerTest, SeekToMovesPlayingOrPausedWithoutANotification) {
    int changes = 0;
    int jumps = 0;
    QObject::connect(&player, &TMediaPlayer::stateChanged, [&] { ++changes; });
    QObject::connect(&player, &TMediaPlayer::positionJumped, [&] { ++jumps; });
    openSong();
    player.Play();
    backend.advance(1000);
    // Opening and playing emit stateChanged themselves; after this reset the counts belong to the
    // seek alone.
    changes = jumps = 0;
    player.seekTo(6000);
    EXPECT_EQ(player.Mode(), mpPlaying);
    EXPECT_EQ(player.Position(), 6000);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(jumps, 1);
    EXPECT_TRUE(delivered().empty());
    // 6000 + 4000 ms is exactly the length of the song.
    backend.advance(4000);  // the end completes the play request of before the seek
    EXPECT_EQ(delivered(), std::vector<K>{K::Successful});
    EXPECT_EQ(player.Mode(), mpStopped);

    // A stopped device can be moved too: 2000 plus 500 ms of play puts the pause at 2500, which
    // Position() still gives further down.
    player.seekTo(2000);
    player.Play();
    backend.advance(500);
    player.Pause();
    player.seekTo(99999);  // clamped to the length
    EXPECT_EQ(player.Mode(), mpPaused);
    // While paused, the target of a seek shows in listenerPosition() only; the device is moved
    // when it resumes.
    EXPECT_EQ(player.listenerPosition(), 10000);
    player.seekTo(-5);
    EXPECT_EQ(player.listenerPosition(), 0);
    EXPECT_EQ(player.Position(), 2500);  // the device itself waits for the resume
    player.Pause();                      // resumes at the new place
    EXPECT_EQ(player.Mode(), mpPlaying);
    EXPECT_EQ(player.Position(), 0);
    // Drops what the play and pause above have queued, which is not under test here.
    delivered();

    player.Close();
    player.seekTo(100);  // nothing open: nothing to move, no error
    // A seek without a device is forgotten; it must not turn into the start position of a later
    // Play.
    EXPECT_FALSE(player.pendingStartPos());
}

// Every command and every device report tells the media controls to look again.
TEST_F(MediaPlayerTest, StateChangedFollowsCommandsAndTheEnd) {
    int changes = 0;
    QObject::connect(&player, &TMediaPlayer::stateChanged, [&] { ++changes; });
    openSong(kOther);
    player.Play();
    player.Pause();
    player.Pause();
    player.Stop();
    player.Rewind();
    player.Play();
    // One for each command since the connection: open, play, pause, resume, stop, rewind, play.
    // Setting the file name adds none.
    EXPECT_EQ(changes, 7);
    backend.advance(3000);
    delivered();
    EXPECT_EQ(changes, 8) << "the end of the media";
    player.Close();
    EXPECT_EQ(changes, 9);
    EXPECT_THROW(player.Play(), PlayerError);
    EXPECT_EQ(changes, 10) << "also a command that fails";
}

TEST_F(MediaPlayerTest, NotificationsOfAClosedDeviceStillArrive) {
    openSong();
    player.Play();
    player.Close();
    openSong(kOther);
    // The Aborted was posted by Close for the first device. It survives both that device and the
    // Open that follows, which asks for nothing itself.
    EXPECT_EQ(delivered(), std::vector<K>{K::Aborted});
}

}  // namespace
