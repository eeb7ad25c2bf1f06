// Every input of the decoders' bad-input table, named as the last file played: the start
// shows the error box or plays what the file holds, never hangs or crashes, and the window
// takes commands afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>

#include "tests/kits/Fixtures.h"
#include "tests/program/faults/FaultTest.h"

namespace {

enum class AtStart {
    Nothing,   // not a regular file: nothing is restored, silently
    ErrorBox,  // a file that cannot be played: the box
    Plays,     // damaged, truncated or lying: plays what it holds
};

struct BadMedia {
    const char* label;
    QString path;
    AtStart atStart;
};

}  // namespace

TEST_F(FaultTest, EveryBadInputAsTheLastFilePlayedGivesTheBoxOrPlaysAndLeavesAUsableWindow) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_EQ(::symlink("no-such-target.wav", QFile::encodeName(dir.filePath("dangling.wav"))), 0);

    const BadMedia cases[] = {
        {"missing", dir.filePath("no-such-file.mp3"), AtStart::Nothing},
        {"dangling link", dir.filePath("dangling.wav"), AtStart::Nothing},
        {"below a file", fixturePath("pcm16.wav") + "/x.wav", AtStart::Nothing},
        {"empty name", QString(), AtStart::Nothing},
        {"directory", dir.path(), AtStart::Nothing},
        {"FIFO", fifo, AtStart::Nothing},
        {"device", "/dev/zero", AtStart::Nothing},
        {"empty", fixturePath("empty.mp3"), AtStart::ErrorBox},
        {"text", fixturePath("text.mp3"), AtStart::ErrorBox},
        {"random .mp3", fixturePath("random.mp3"), AtStart::ErrorBox},
        {"random .wav", fixturePath("random.wav"), AtStart::ErrorBox},
        {"frame header then random", fixturePath("sync-random.mp3"), AtStart::ErrorBox},
        {"ID3 tag only", fixturePath("id3only.mp3"), AtStart::ErrorBox},
        {"RIFF WAVE then random", fixturePath("riff-random.wav"), AtStart::ErrorBox},
        {"WAV of MPEG audio, then random", fixturePath("riff-mpeg-random.wav"), AtStart::ErrorBox},
        {"truncated .wav", fixturePath("truncated.wav"), AtStart::Plays},
        {"oversized data chunk", fixturePath("oversized.wav"), AtStart::Plays},
        {"truncated 64-bit .wav", fixturePath("truncated64.wav"), AtStart::Plays},
        {"truncated .mp3", fixturePath("truncated.mp3"), AtStart::Plays},
        {"damaged .mp3", fixturePath("damaged.mp3"), AtStart::Plays},
        {"seek past a lying LAME tag",
         QStringLiteral(KELTO_SOURCE_DIR
                        "/tests/fuzz/regressions/decoder/seek-past-lame-tag-length.mp3"),
         AtStart::Plays},
    };
    for (const BadMedia& c : cases) {
        SCOPED_TRACE(c.label);
        PlayerSession player;
        // A restored place inside even the shortest of these files.
        player.writeIni({"LastFilePlayed=" + c.path, "LastPosEnd=100", "PlayingWhenClosed=1"});
        ASSERT_TRUE(player.start()) << player.problem();
        if (c.atStart == AtStart::ErrorBox) {
            const std::optional<xcb_window_t> box = waitForErrorBox(player);
            ASSERT_TRUE(box) << "no error box";
            ASSERT_TRUE(dismissBox(player, *box)) << player.problem();
        } else {
            EXPECT_TRUE(noErrorBoxFor(player, 300)) << "an error box at the start";
        }
        EXPECT_TRUE(turnsOff(player)) << player.problem();
        // The place moved on only where something played; the name is kept either way.
        const auto ini = player.readIni();
        EXPECT_EQ(entry(ini, "LastFilePlayed"), c.path);
        const std::optional<int> savedMs = intEntry(ini, "LastPosEnd");
        ASSERT_TRUE(savedMs) << entry(ini, "LastPosEnd");
        if (c.atStart == AtStart::Plays) {
            EXPECT_GT(*savedMs, 100);
        } else {
            EXPECT_EQ(*savedMs, 100);
            EXPECT_EQ(entry(ini, "PlayingWhenClosed"), "0");
        }
    }
}
