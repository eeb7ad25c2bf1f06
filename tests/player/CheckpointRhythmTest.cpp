// The checkpoints' rhythm and the crash mark's timing on a clock the test moves: the player's
// virtual-clock device and the checkpoints' clock move together, millisecond for millisecond.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <vector>

#include "player/CrashLoopGuard.h"
#include "player/MediaPlayer.h"
#include "player/ResumeCheckpoints.h"
#include "player/ResumeState.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/ManualCheckpointClock.h"
#include "tests/kits/PrivateResumeHome.h"
#include "tests/kits/VirtualClockBackend.h"

namespace {

struct Write {
    qint64 atMs;
    QString saved;  // "<position> <playing>"
    bool operator==(const Write&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Write& write) {
    return out << write.atMs << " ms: " << write.saved.toStdString();
}

class CheckpointRhythmTest : public ::testing::Test {
protected:
    void SetUp() override { m_home.enter(backend); }

    // What the settings hold now, or empty before the first write.
    static QString saved() {
        const QSettings ini(resumeStateFilePath(), QSettings::IniFormat);
        if (!ini.contains("PlayingWhenClosed")) return {};
        return ini.value("LastPosEnd").toString() + " " + ini.value("PlayingWhenClosed").toString();
    }
    // Delivers what is posted and notes a write it made.
    void settle() {
        deliverPosted(4);
        checkpoints.waitForWrites();
        noteWrite();
    }
    // Every save replaces the file with a new one (see saveResumeState).
    void noteWrite() {
        struct stat st {};
        const ino_t now =
            ::stat(QFile::encodeName(resumeStateFilePath()).constData(), &st) == 0 ? st.st_ino : 0;
        if (now != m_lastFile) writes.push_back({clock.nowMs(), saved()});
        m_lastFile = now;
    }
    // Lets `ms` pass on both clocks, stopping at every alarm so it rings on time.
    void letTimePass(qint64 ms) {
        while (ms > 0) {
            const qint64 step = std::min(ms, clock.alarmInMs().value_or(ms));
            backend.advance(step);
            clock.advance(step);
            settle();
            ms -= step;
        }
    }

    PrivateResumeHome m_home;
    ino_t m_lastFile = 0;
    VirtualClockBackend backend;
    ManualCheckpointClock clock;
    TMediaPlayer player{backend};
    ResumeCheckpoints checkpoints{player, clock};
    std::vector<Write> writes;
};

TEST_F(CheckpointRhythmTest, PlayWritesEveryTwentyNineSecondsAndPausedTimeWakesNothing) {
    player.setFileName(m_home.song);
    player.Open();
    player.Play();
    settle();
    letTimePass(120000);
    player.Pause();
    settle();
    EXPECT_FALSE(clock.alarmInMs()) << "an alarm while paused";
    letTimePass(60000);
    player.Play();  // resumes
    settle();
    letTimePass(30000);

    const std::vector<Write> expected = {
        {0, "0 1"},           {29000, "29000 1"},   {58000, "58000 1"},   {87000, "87000 1"},
        {116000, "116000 1"}, {120000, "120000 0"}, {180000, "120000 1"}, {209000, "149000 1"},
    };
    EXPECT_EQ(writes, expected);
}

TEST_F(CheckpointRhythmTest, TheMarkGoesAfterFiveSecondsOfRestoredPlayNotCountingAPause) {
    {
        QSettings ini(resumeStateFilePath(), QSettings::IniFormat);
        ini.setValue("LastFilePlayed", m_home.song);
        ini.setValue("LastPosEnd", 2500);
        ini.setValue("PlayingWhenClosed", 1);
    }
    noteWrite();
    writes.clear();
    ASSERT_TRUE(checkpoints.restore());
    settle();
    EXPECT_TRUE(restoredStartDied()) << "no mark while the restored file starts";
    letTimePass(3000);
    player.Pause();
    settle();
    letTimePass(10000);
    EXPECT_TRUE(restoredStartDied()) << "paused time counted as play";
    player.Play();
    settle();
    letTimePass(CrashLoopGuard::kMarkHeldMs - 3000 - 1);
    EXPECT_TRUE(restoredStartDied()) << "the mark went before 5 s of play";
    letTimePass(1);
    EXPECT_FALSE(restoredStartDied()) << "the mark outlived 5 s of play";
    letTimePass(30000);

    // The mark's alarm writes nothing: the writes keep their rhythm from the resume.
    const std::vector<Write> expected = {
        {0, "2500 1"},
        {3000, "5500 0"},
        {13000, "5500 1"},
        {42000, "34500 1"},
    };
    EXPECT_EQ(writes, expected);
}

}  // namespace
