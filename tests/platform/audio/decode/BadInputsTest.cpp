// Inputs that must be refused with a clear reason, or that play only what they really hold.
// Nothing here may crash or block: a FIFO is opened under a watchdog.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <future>

#include "platform/audio/decode/Mpg123Decoder.h"
#include "platform/audio/decode/SndfileDecoder.h"
#include "tests/kits/DecodeKit.h"
#include "tests/kits/Fixtures.h"

namespace {

using namespace std::chrono_literals;

const char kNeither[] = "This file is neither MP3 nor WAV audio.";
const char kNotRegular[] = "This is not a regular file.";

class BadInputs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(::mkfifo(tempPath("fifo.mp3").c_str(), 0644), 0);
        ASSERT_EQ(::symlink("no-such-target.wav", tempPath("dangling.wav").c_str()), 0);
        ASSERT_EQ(::symlink(fixture("short.wav").c_str(), tempPath("link.wav").c_str()), 0);
    }

    std::string tempPath(const char* name) const {
        return (m_dir.path() + "/" + name).toStdString();
    }

    // openDecoder on another thread; if it blocks on a FIFO, a writer opening the FIFO
    // releases it so the test fails instead of hanging.
    static DecoderOpenResult openWithWatchdog(const std::string& path) {
        auto pending = std::async(std::launch::async, [path] { return openDecoder(path); });
        if (pending.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "openDecoder blocked on " << path;
            const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        return pending.get();
    }

    QTemporaryDir m_dir;
};

TEST_F(BadInputs, AreRefusedWithAClearReason) {
    struct Refused {
        const char* label;
        std::string path;
        std::string error;
    };
    const Refused cases[] = {
        {"missing", tempPath("no-such-file.mp3"), "The file does not exist."},
        {"dangling link", tempPath("dangling.wav"), "The file does not exist."},
        {"below a file", fixture("pcm16.wav") + "/x.wav",
         "The file does not exist: a part of its path is not a folder."},
        {"empty name", "", "No file name was given."},
        {"directory", m_dir.path().toStdString(), "This is a folder, not a file."},
        {"FIFO", tempPath("fifo.mp3"), kNotRegular},
        {"device", "/dev/zero", kNotRegular},
        {"empty", fixture("empty.mp3"), "The file is empty."},
        {"text", fixture("text.mp3"), kNeither},
        {"random .mp3", fixture("random.mp3"), kNeither},
        {"random .wav", fixture("random.wav"), kNeither},
        {"frame header then random", fixture("sync-random.mp3"),
         "No MP3 audio was found in this file: "
         "Failed to find valid MPEG data within limit on resync."},
        {"ID3 tag only", fixture("id3only.mp3"), "No MP3 audio was found in this file."},
        {"RIFF WAVE then random", fixture("riff-random.wav"),
         "This WAV file cannot be played: Error in WAV file. No 'data' chunk marker."},
        {"WAV of MPEG audio, then random", fixture("riff-mpeg-random.wav"),
         "No MP3 audio was found in this file."},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.label);
        const DecoderOpenResult result = openWithWatchdog(c.path);
        EXPECT_FALSE(result.decoder);
        EXPECT_EQ(result.error, c.error);
    }
}

// Damaged, truncated or lying files play what they really hold; the frames delivered are
// exactly lengthFrames(), and they match the intact file's reference.
TEST_F(BadInputs, BrokenFilesPlayWhatTheyHold) {
    struct Plays {
        const char* label;
        std::string path;
        const char* intact;  // the fixture this one was made from
        int64_t minFrames;   // bounds on the length, from how the fixture was cut
        int64_t maxFrames;
        int64_t leadFrames;      // frames before the intact reference begins
        int64_t matchingFrames;  // frames after those that must equal the intact reference
    };
    // Both MP3s are cbr.mp3 (264600 frames, 627-byte MPEG frames of 1152 samples) broken at
    // byte 72724, about 131000 frames in. The scan finds that both hold other frames than
    // their LAME tag claims (fewer, or damaged ones), and the tag's gapless trimming is then
    // ignored: the file plays its 1105 frames of encoder delay first.
    const Plays cases[] = {
        {"truncated .wav", fixture("truncated.wav"), "pcm16.wav", 25000, 25000, 0, 25000},
        {"oversized data chunk", fixture("oversized.wav"), "pcm16.wav", 264600, 264600, 0, 264600},
        {"truncated 64-bit .wav", fixture("truncated64.wav"), "pcm64.wav", 10000, 10000, 0, 10000},
        {"truncated .mp3", fixture("truncated.mp3"), "cbr.mp3", 131000, 134000, 1105, 131000},
        {"damaged .mp3", fixture("damaged.mp3"), "cbr.mp3", 131000, 134000, 1105, 131000},
        {"link to a .wav", tempPath("link.wav"), "short.wav", 13230, 13230, 0, 13230},
    };
    for (const Plays& c : cases) {
        SCOPED_TRACE(c.label);
        DecoderOpenResult result = openDecoder(c.path);
        ASSERT_TRUE(result.decoder) << result.error;
        Decoder& decoder = *result.decoder;
        const int64_t length = decoder.lengthFrames();
        EXPECT_GE(length, c.minFrames);
        EXPECT_LE(length, c.maxFrames);
        const std::vector<int16_t> decoded = readToEnd(decoder);
        EXPECT_EQ(static_cast<int64_t>(decoded.size()), length * decoder.channels());

        // All these fixtures are stereo.
        ASSERT_GE(static_cast<int64_t>(decoded.size()), (c.leadFrames + c.matchingFrames) * 2);
        const std::vector<int16_t> kept(decoded.begin() + c.leadFrames * 2,
                                        decoded.begin() + (c.leadFrames + c.matchingFrames) * 2);
        EXPECT_EQ(compareWithReference(kept, readReference(c.intact)).differing, 0);
    }
}

// An unreadable file reports the system's reason. Root reads anything, so as root the open
// runs in a child that has given up root for nobody.
TEST_F(BadInputs, UnreadableFileReportsWhy) {
    const std::string path = tempPath("locked.wav");
    ASSERT_TRUE(QFile::copy(fixturePath("short.wav"), QString::fromStdString(path)));
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ASSERT_EQ(::chmod(m_dir.path().toLocal8Bit().constData(), 0755), 0);
    const std::string expected = "The file cannot be read: Permission denied";
    if (::geteuid() != 0) {
        EXPECT_EQ(openDecoder(path).error, expected);
        return;
    }
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const gid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(2);
        const DecoderOpenResult result = openDecoder(path);
        const std::string report = result.decoder ? "opened" : result.error;
        const bool written =
            ::write(pipeFds[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    EXPECT_EQ(report, expected);
}

}  // namespace

// Files stitched together (ten copies of one, each with its own LAME tag, of which the
// library reads the first only): a seek lands where decoding from the start gets to.
TEST_F(BadInputs, SeeksInStitchedFilesLandWhereDecodingFromTheStartGets) {
    QFile cbr(QString::fromStdString(fixture("cbr.mp3")));
    ASSERT_TRUE(cbr.open(QIODevice::ReadOnly));
    const QByteArray joined = cbr.readAll().repeated(10);  // a minute
    QByteArray damaged = joined;
    damaged.replace(damaged.size() / 2, 4096, QByteArray(4096, '\x5a'));
    const struct {
        const char* label;
        QByteArray bytes;
        int64_t minFrames;
    } cases[] = {{"joined", joined, 59 * 44100},
                 {"joined, then damaged in the middle", damaged, 29 * 44100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = tempPath("stitched.mp3");
        QFile out(QString::fromStdString(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(c.bytes), c.bytes.size());
        out.close();
        DecoderOpenResult seeking = openDecoder(path);
        DecoderOpenResult walking = openDecoder(path);
        ASSERT_TRUE(seeking.decoder && walking.decoder) << seeking.error;
        const int64_t length = seeking.decoder->lengthFrames();
        EXPECT_GT(length, c.minFrames);
        int64_t walked = 0;
        std::vector<int16_t> chunk(8192 * 2);
        // Ascending, as one decoder from the start walks them: in the second copy, later
        // on, in the last second.
        for (const int64_t target : {int64_t(300001), length * 3 / 4 + 11, length - 44100}) {
            SCOPED_TRACE(target);
            (void)readToEnd(*seeking.decoder, 3000);  // a seek from where playing got to
            seeking.decoder->seekFrame(target);
            const std::vector<int16_t> landed = readToEnd(*seeking.decoder, 2000);
            while (walked < target) {
                const auto n = static_cast<size_t>(std::min<int64_t>(8192, target - walked));
                ASSERT_EQ(walking.decoder->read(chunk.data(), n), n);
                walked += static_cast<int64_t>(n);
            }
            const std::vector<int16_t> expected = readToEnd(*walking.decoder, 2000);
            walked += 2000;
            ASSERT_EQ(landed.size(), expected.size());
            EXPECT_EQ(compareWithReference(landed, expected).differing, 0);
        }
    }
}

// Two hours of one format, then another (a short mono 22 kHz file stitched to the end):
// decoding stops at the change, so a restore just before the end lands in silence. Finding
// that must not mean decoding the two hours (seconds, with the GUI thread waiting), as a
// fallback from the start would.
TEST_F(BadInputs, ASeekPastAChangeOfFormatLateInALongFileIsSilentAndQuick) {
    QFile cbr(QString::fromStdString(fixture("cbr.mp3")));
    QFile mono(QString::fromStdString(fixture("mono-22k.mp3")));
    ASSERT_TRUE(cbr.open(QIODevice::ReadOnly) && mono.open(QIODevice::ReadOnly));
    const QByteArray six = cbr.readAll();
    const std::string path = tempPath("two-hours-then-mono.mp3");
    QFile out(QString::fromStdString(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (int i = 0; i < 1200; ++i) ASSERT_EQ(out.write(six), six.size());
    ASSERT_TRUE(out.write(mono.readAll()) > 0);
    out.close();

    DecoderOpenResult opened = openDecoder(path);
    ASSERT_TRUE(opened.decoder) << opened.error;
    Decoder& decoder = *opened.decoder;
    ASSERT_GT(decoder.lengthFrames(), int64_t(7200) * 44100);
    (void)readToEnd(decoder, 3000);
    const auto before = std::chrono::steady_clock::now();
    decoder.seekFrame(decoder.lengthFrames() - 2000);
    const auto took = std::chrono::steady_clock::now() - before;
    const std::vector<int16_t> landed = readToEnd(decoder);
    EXPECT_EQ(landed.size(), size_t(2000 * 2));
    EXPECT_EQ(std::count(landed.begin(), landed.end(), 0), std::ptrdiff_t(landed.size()));
    // What a restore holds the GUI thread for (the seek runs there, under the mainloop lock).
    EXPECT_LT(took, 50ms) << "the seek decoded its way there";
}
