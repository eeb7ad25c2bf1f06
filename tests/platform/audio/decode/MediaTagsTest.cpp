// Titles, artists and albums as the media controls show them: ID3v2 and ID3v1 through
// libmpg123, RIFF INFO through libsndfile; nothing for untagged or unreadable files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "platform/audio/decode/MediaTags.h"
#include "tests/kits/Fixtures.h"

namespace {
QByteArray contentOf(const char* name) {
    QFile file(fixturePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A WAV file with a RIFF INFO chunk, written by libsndfile.
bool writeTaggedWav(const QString& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    if (!file) return false;
    sf_set_string(file, SF_STR_TITLE, "Info title");
    sf_set_string(file, SF_STR_ARTIST, "Info artist");
    sf_set_string(file, SF_STR_ALBUM, "Info album");
    const std::vector<short> frames(2 * 4410, 1000);
    sf_writef_short(file, frames.data(), 4410);
    return sf_close(file) == 0;
}
}  // namespace

TEST(MediaTags, EachTagFormatAndNoneAtAll) {
    QTemporaryDir dir;
    // cbr.mp3 with only the ID3v1 tag of tagged.mp3 (its last 128 bytes) at its end.
    const QString v1Only = dir.filePath("v1-only.mp3");
    QFile out(v1Only);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const QByteArray tagged = contentOf("tagged.mp3");
    ASSERT_TRUE(tagged.right(128).startsWith("TAG"));
    out.write(contentOf("cbr.mp3") + tagged.right(128));
    out.close();
    const QString info = dir.filePath("info.wav");
    ASSERT_TRUE(writeTaggedWav(info));

    struct Case {
        QString path;
        MediaTags expected;
    };
    const Case cases[] = {
        {fixturePath("tagged.mp3"), {"Tagged fixture", "Kelto tests", "Fixtures"}},
        {v1Only, {"Tagged fixture", "Kelto tests", "Fixtures"}},
        {info, {"Info title", "Info artist", "Info album"}},
        // MP3 audio, yet its tags are the WAV's (a LIST INFO chunk after the data).
        {fixturePath("mp3-in-wav.wav"), {"MP3 in a WAV", "", ""}},
        {fixturePath("cbr.mp3"), {}},
        {fixturePath("pcm16.wav"), {}},
        {fixturePath("text.mp3"), {}},
        {dir.filePath("missing.mp3"), {}},
    };
    for (const Case& c : cases) {
        const MediaTags tags = readMediaTags(c.path.toStdString());
        EXPECT_EQ(tags.title, c.expected.title) << c.path.toStdString();
        EXPECT_EQ(tags.artist, c.expected.artist) << c.path.toStdString();
        EXPECT_EQ(tags.album, c.expected.album) << c.path.toStdString();
    }
}
