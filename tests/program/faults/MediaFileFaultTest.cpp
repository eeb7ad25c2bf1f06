// The file being played changes under the player: deleted, truncated, overwritten in place or
// replaced by another file. It plays on or ends, and never crashes or hangs.

#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "tests/kits/Fixtures.h"
#include "tests/kits/Polling.h"
#include "tests/program/faults/FaultTest.h"

namespace {
struct MediaFault {
    const char* label;
    const char* fixture;
    std::function<bool(const QString& playing, const QTemporaryDir& dir)> inflict;
};

bool truncateTo(const QString& path, off_t bytes) {
    return ::truncate(QFile::encodeName(path).constData(), bytes) == 0;
}

// Another file's bytes written over this one, same inode: the decoder reads them next.
bool overwriteInPlace(const QString& path, const char* with) {
    const QByteArray bytes = readBytes(fixturePath(with));
    QFile file(path);
    return !bytes.isEmpty() && file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size();
}

// A new file renamed over the path, as an editor or a download saves.
bool replaceByRename(const QString& path, const char* with, const QTemporaryDir& dir) {
    const QString fresh = dir.filePath("fresh");
    return QFile::copy(fixturePath(with), fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) == 0;
}
}  // namespace

TEST_F(FaultTest, ThePlayingFileChangedUnderThePlayerPlaysOnOrEnds) {
    const MediaFault cases[] = {
        {"MP3 deleted", "cbr.mp3",
         [](const QString& p, const QTemporaryDir&) { return QFile::remove(p); }},
        {"MP3 truncated to half", "cbr.mp3",
         [](const QString& p, const QTemporaryDir&) {
             return truncateTo(p, QFileInfo(p).size() / 2);
         }},
        {"WAV truncated to nothing", "pcm16.wav",
         [](const QString& p, const QTemporaryDir&) { return truncateTo(p, 0); }},
        {"MP3 overwritten with random bytes", "cbr.mp3",
         [](const QString& p, const QTemporaryDir&) { return overwriteInPlace(p, "random.mp3"); }},
        {"WAV overwritten with an MP3", "pcm16.wav",
         [](const QString& p, const QTemporaryDir&) { return overwriteInPlace(p, "vbr.mp3"); }},
        {"MP3 replaced by a WAV", "vbr.mp3",
         [](const QString& p, const QTemporaryDir& d) {
             return replaceByRename(p, "pcm16.wav", d);
         }},
    };
    for (const MediaFault& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString playing = dir.filePath(QString::fromUtf8(c.fixture));
        ASSERT_TRUE(QFile::copy(fixturePath(c.fixture), playing));

        PlayerSession player;
        player.writeIni({"LastFilePlayed=" + playing, "LastPosEnd=0", "PlayingWhenClosed=1"});
        ASSERT_TRUE(player.start()) << player.problem();
        letTimePass(500);
        ASSERT_TRUE(c.inflict(playing, dir)) << "cannot change the file";
        letTimePass(1500);
        EXPECT_TRUE(player.running()) << "the player died";
        EXPECT_TRUE(player.mainViewable());
        EXPECT_TRUE(noErrorBoxFor(player, 0));
        // Still answering: a session end saves and exits at once.
        EXPECT_TRUE(endsOnSigterm(player));
        const std::optional<int> savedMs = intEntry(player.readIni(), "LastPosEnd");
        ASSERT_TRUE(savedMs);
        EXPECT_GE(*savedMs, 0);
        EXPECT_LE(*savedMs, 6100);  // every fixture here lasts 6 s
    }
}
