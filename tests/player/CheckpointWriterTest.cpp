// Checkpoints written off the window's thread, on the real resume store. On a disk whose every
// sync takes a second (SlowSyncs: the test runs again in a child process): a hand-over returns
// at once, the last place handed over is what lands, whole, and a close's own save is the last
// write even with a checkpoint in flight.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "player/CheckpointWriter.h"
#include "player/MediaPlayer.h"
#include "player/ResumeCheckpoints.h"
#include "player/ResumeState.h"
#include "tests/kits/EventLoopWait.h"
#include "tests/kits/FileSizeLimit.h"
#include "tests/kits/ManualCheckpointClock.h"
#include "tests/kits/PrivateResumeHome.h"
#include "tests/kits/SlowSyncs.h"
#include "tests/kits/VirtualClockBackend.h"

namespace {

constexpr int kSyncDelayMs = 1000;
// A write takes at least one delayed sync; a hand-over takes microseconds. Wide on both sides.
constexpr qint64 kHandOverBoundMs = 300;

class CheckpointWriterTest : public ::testing::Test {
protected:
    void SetUp() override { m_home.enter(backend); }

    SavedPlace place(int positionMs, bool playing) const {
        return {m_home.song, positionMs, playing, std::nullopt};
    }

    // "<position> <playing>" when the file holds our three entries whole, else its text. Read
    // from the bytes on disk, past QSettings' cache.
    QString onDisk() const {
        QFile file(resumeStateFilePath());
        if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(no file)");
        const QString text = QString::fromUtf8(file.readAll());
        static const QRegularExpression whole(
            QStringLiteral("^\\[General\\]\\nLastFilePlayed=(.*)\\nLastPosEnd=(-?\\d+)"
                           "\\nPlayingWhenClosed=([01])\\n*$"));
        const QRegularExpressionMatch match = whole.match(text);
        if (!match.hasMatch() || match.captured(1) != m_home.song) return text;
        return match.captured(2) + " " + match.captured(3);
    }

    PrivateResumeHome m_home;
    VirtualClockBackend backend;
};

// The positions of the writes as they begin, on the writer's thread.
struct WritesBegun {
    std::vector<int> positions() {
        const std::lock_guard lock(mutex);
        return m_positions;
    }
    void note(const SavedPlace& place) {
        {
            const std::lock_guard lock(mutex);
            m_positions.push_back(place.positionMs.value_or(-1));
        }
        begun.notify_all();
    }
    // Waits for the `count`th write to begin; the bound only keeps a broken writer from hanging.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return begun.wait_for(lock, std::chrono::seconds(60),
                              [&] { return m_positions.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable begun;
    std::vector<int> m_positions;
};

TEST_F(CheckpointWriterTest, OnSlowSyncsHandOversReturnAtOnceAndTheLastPlaceHandedOverLands) {
    if (!syncDelayMs()) {
        EXPECT_TRUE(passesWithSlowSyncs(kSyncDelayMs));
        return;
    }
    QElapsedTimer timer;
    timer.start();
    saveResumeState(place(1, false));
    ASSERT_GE(timer.elapsed(), kSyncDelayMs) << "the syncs are not slow here";

    WritesBegun writes;
    CheckpointWriter writer([&](const SavedPlace& place) {
        writes.note(place);
        saveResumeState(place);
    });
    auto handOver = [&](int positionMs, bool playing) {
        timer.restart();
        writer.write(place(positionMs, playing));
        EXPECT_LT(timer.elapsed(), kHandOverBoundMs) << "handing over " << positionMs;
    };

    // Three places while the first is written: each replaces the one before, the last lands.
    handOver(100, true);
    ASSERT_TRUE(writes.waitFor(1));
    handOver(200, false);
    handOver(300, true);
    handOver(400, false);
    writer.waitUntilWritten();
    EXPECT_EQ(writes.positions(), (std::vector<int>{100, 400}));
    EXPECT_EQ(onDisk(), "400 0");

    // Before a save of its own a caller drops the pending place and waits for the one in
    // flight; the writer goes on afterwards.
    handOver(500, true);
    ASSERT_TRUE(writes.waitFor(3));
    handOver(600, false);
    writer.dropPendingAndWait();
    EXPECT_EQ(writes.positions(), (std::vector<int>{100, 400, 500}));
    EXPECT_EQ(onDisk(), "500 1");
    handOver(700, true);
    writer.waitUntilWritten();
    EXPECT_EQ(writes.positions(), (std::vector<int>{100, 400, 500, 700}));
    EXPECT_EQ(onDisk(), "700 1");
}

TEST_F(CheckpointWriterTest, OnSlowSyncsCheckpointsLeaveTheWindowFreeAndTheCloseWritesLast) {
    if (!syncDelayMs()) {
        EXPECT_TRUE(passesWithSlowSyncs(kSyncDelayMs));
        return;
    }
    ManualCheckpointClock clock;
    TMediaPlayer player(backend);
    ResumeCheckpoints checkpoints(player, clock);
    QElapsedTimer timer;
    // Each command's checkpoint is taken as the event loop delivers what the command posted.
    auto command = [&](const char* what, auto run) {
        run();
        timer.start();
        deliverPosted(4);
        EXPECT_LT(timer.elapsed(), kHandOverBoundMs) << what << ": the checkpoint held the window";
    };

    player.setFileName(m_home.song);
    player.Open();
    command("play", [&] { player.Play(); });
    // Its checkpoint is being written: QSettings holds its lock file through the syncs.
    ASSERT_TRUE(
        processEventsUntil([] { return QFile::exists(resumeStateFilePath() + ".lock"); }, 60000));
    backend.advance(1500);
    command("pause", [&] { player.Pause(); });  // waits behind it
    command("resume", [&] { player.Play(); });  // replaces the pause's
    backend.advance(2000);

    // The close, as the window makes it.
    timer.start();
    checkpoints.end();
    EXPECT_GE(timer.elapsed(), kSyncDelayMs / 2) << "no checkpoint in flight at the close";
    saveResumeState(placeOf(player));
    checkpoints.waitForWrites();  // a checkpoint left behind would land now
    EXPECT_EQ(onDisk(), "3500 1");
}

TEST_F(CheckpointWriterTest, AFailedWriteIsDroppedSilentlyAndTheNextOneLands) {
    CheckpointWriter writer;
    {
        const FileSizeLimit diskFull(16);
        ASSERT_TRUE(diskFull.ok());
        writer.write(place(100, true));
        writer.waitUntilWritten();
    }
    EXPECT_FALSE(QFile::exists(resumeStateFilePath()));
    writer.write(place(200, false));
    writer.waitUntilWritten();
    EXPECT_EQ(onDisk(), "200 0");
}

}  // namespace
