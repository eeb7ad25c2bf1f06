// Saves cut short or raced: the player killed while it saves, and two copies of it closing at
// the same moment. The settings file afterwards always holds one whole state.

#include <signal.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/kits/Fixtures.h"
#include "tests/kits/Polling.h"
#include "tests/program/faults/FaultTest.h"

namespace {
constexpr int kCalibrationRounds = 3;
constexpr int kKillRounds = 40;
constexpr int kRaceRounds = 8;

// What the player's settings file holds, in state()'s form.
QByteArray savedState(const PlayerSession& player) {
    const auto ini = player.readIni();
    return state(entry(ini, "LastFilePlayed"), intEntry(ini, "LastPosEnd").value_or(-1),
                 intEntry(ini, "PlayingWhenClosed").value_or(-1));
}

// Every entry there, each of its type: a file that is not torn, whatever state it holds.
bool holdsWholeState(const PlayerSession& player) {
    const auto ini = player.readIni();
    return !entry(ini, "LastFilePlayed").isEmpty() && intEntry(ini, "LastPosEnd") &&
           intEntry(ini, "PlayingWhenClosed");
}

// The file played to its end: the end's checkpoint holds `endState`. Waited for, not slept
// for: a loaded machine starts the play later.
bool playedToItsEnd(const PlayerSession& player, const QByteArray& endState) {
    const bool ended = waitUntil([&] { return savedState(player) == endState; }, 5000, 20);
    if (!ended)
        ADD_FAILURE() << "the end's checkpoint never came; the file holds:\n"
                      << readBytes(player.iniPath()).toStdString();
    return ended;
}

// pcm16.wav cut after 100 ms of frames: its data chunk claims more, so it plays what is there.
bool makeTenthOfASecond(const QString& path) {
    constexpr qint64 kHeaderBytes = 44;
    constexpr qint64 kFrames = 4410;
    const QByteArray whole = readBytes(fixturePath("pcm16.wav"));
    return whole.size() > kHeaderBytes + kFrames * 4 &&
           writeBytes(path, whole.left(kHeaderBytes + kFrames * 4));
}

void removeLockFiles(const QString& iniPath) {
    const QFileInfo ini(iniPath);
    QDir dir = ini.absoluteDir();
    for (const QString& name :
         dir.entryList({ini.fileName() + QStringLiteral(".lock*")}, QDir::Files | QDir::Hidden))
        dir.remove(name);
}
}  // namespace

TEST_F(FaultTest, KilledWhileSavingLeavesTheOldStateOrTheNewOneNeverAMix) {
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    const QString tenth = media.filePath("tenth.wav");
    ASSERT_TRUE(makeTenthOfASecond(tenth));
    // Playing from 0 at the start; the file ends after 100 ms, so the close saves 100 and
    // not playing: every value differs between the two states.
    const QByteArray before = state(tenth, 0, 1);
    const QByteArray after = state(tenth, 100, 0);

    PlayerSession player;
    // How long a whole session end takes here, save and exit included: the kills are spread
    // from nothing to half as long again, so some land before the save and some after it
    // however slow this machine and its fsync are.
    qint64 sessionEndUs = 0;
    for (int round = 0; round < kCalibrationRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(writeBytes(player.iniPath(), before));
        ASSERT_TRUE(player.start()) << player.problem();
        ASSERT_TRUE(playedToItsEnd(player, after));
        // The end's checkpoint stored the new state already: the old one back, so that only
        // the session end's save can bring the new one.
        ASSERT_TRUE(writeBytes(player.iniPath(), before));
        QElapsedTimer ending;
        ending.start();
        player.sendSignal(SIGTERM);
        ASSERT_EQ(player.waitForExit(5000), 0);
        sessionEndUs = std::max(sessionEndUs, ending.nsecsElapsed() / 1000);
        ASSERT_EQ(savedState(player), after);
    }

    int keptOld = 0;
    int tookNew = 0;
    for (int round = 0; round < kKillRounds; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(writeBytes(player.iniPath(), before));
        // A kill mid-save leaves the settings' lock file behind; the next save waits for it
        // to go stale, and then no kill of this round would reach the save.
        removeLockFiles(player.iniPath());
        // A kill before the end's checkpoint has cleared the start mark (its save is visible
        // before its sync returns) leaves the mark: the next start would hold its restore
        // back and play nothing.
        QFile::remove(player.startMarkPath());
        ASSERT_TRUE(player.start()) << player.problem();
        ASSERT_TRUE(playedToItsEnd(player, after));
        ASSERT_TRUE(writeBytes(player.iniPath(), before));
        // The session end saves at once; the kill lands before, during or after the save.
        player.sendSignal(SIGTERM);
        // Fine steps first: the save comes early in the session end, the exit takes the rest.
        const double share = static_cast<double>(round) / (kKillRounds - 1);
        std::this_thread::sleep_for(
            std::chrono::microseconds(static_cast<qint64>(1.5 * share * share * sessionEndUs)));
        player.sendSignal(SIGKILL);
        player.waitForExit(5000);
        ASSERT_FALSE(player.running());

        const QByteArray found = readBytes(player.iniPath());
        if (found == before) {
            ++keptOld;
        } else if (savedState(player) == after) {
            ++tookNew;
        } else if (holdsWholeState(player)) {
            ADD_FAILURE() << "a whole settings file, but neither the old state nor the new:\n"
                          << found.toStdString();
        } else {
            ADD_FAILURE() << "a torn settings file:\n" << found.toStdString();
        }
    }
    std::printf("session end %lld us; kills before the save: %d, after it: %d, of %d\n",
                static_cast<long long>(sessionEndUs), keptOld, tookNew, kKillRounds);
    // The kills straddled the save, or this proved nothing.
    EXPECT_GT(keptOld, 0);
    EXPECT_GT(tookNew, 0);
}

TEST_F(FaultTest, TwoCopiesClosingAtOnceAlwaysLeaveOneWholeState) {
    PlayerSession first;
    PlayerSession second;
    // Both use the first one's settings folder.
    const QString shared = QFileInfo(first.iniPath()).absolutePath();
    const QString secondConfig = QFileInfo(second.iniPath()).absolutePath();
    ASSERT_TRUE(QDir(secondConfig).removeRecursively());
    ASSERT_TRUE(QFile::link(shared, secondConfig));

    const QString firstFile = fixturePath("pcm16.wav");
    const QString secondFile = fixturePath("cbr.mp3");
    int firstWon = 0;
    int secondWon = 0;
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE(round);
        // The first copy plays on from 1000; the second waits paused at 2000.
        ASSERT_TRUE(writeBytes(first.iniPath(), state(firstFile, 1000, 1)));
        ASSERT_TRUE(first.start()) << first.problem();
        ASSERT_TRUE(writeBytes(first.iniPath(), state(secondFile, 2000, 0)));
        ASSERT_TRUE(second.start()) << second.problem();
        letTimePass(200);
        first.sendSignal(SIGTERM);
        second.sendSignal(SIGTERM);
        EXPECT_EQ(first.waitForExit(5000), 0);
        EXPECT_EQ(second.waitForExit(5000), 0);

        const auto ini = first.readIni();
        const QString file = entry(ini, "LastFilePlayed");
        const std::optional<int> positionMs = intEntry(ini, "LastPosEnd");
        const QString playing = entry(ini, "PlayingWhenClosed");
        if (file == firstFile && playing == "1" && positionMs && *positionMs >= 1000 &&
            *positionMs < 6000) {
            ++firstWon;
        } else if (file == secondFile && playing == "0" && positionMs == 2000) {
            ++secondWon;
        } else {
            ADD_FAILURE() << "not one whole state:\n" << readBytes(first.iniPath()).toStdString();
        }
    }
    std::printf("last to save: the first copy %d times, the second %d times\n", firstWon,
                secondWon);
}
