// Every playable fixture through openDecoder: the decoder chosen from content, the format,
// the exact length and every sample against an independent reference decode, and seeks.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <algorithm>
#include <map>

#include "platform/audio/decode/Mpg123Decoder.h"
#include "platform/audio/decode/Pcm64Decoder.h"
#include "platform/audio/decode/SndfileDecoder.h"
#include "tests/kits/DecodeKit.h"
#include "tests/kits/Fixtures.h"

namespace {

enum class Kind { Mp3, Wav, Pcm64 };

struct Playable {
    const char* name;
    Kind kind;
    int rate;
    int channels;
    // Largest allowed |ours - reference| in LSB.
    int toleranceLsb;
};

// Tolerances are the measured ones. Everything is bit-identical to the reference except
// mono MP3: there libmpg123 through our handle and the mpg123 command line round a few
// exact x.5 values differently (3 samples of 132300 in mono-22k.mp3).
const Playable kPlayable[] = {
    {"cbr.mp3", Kind::Mp3, 44100, 2, 0},
    {"vbr.mp3", Kind::Mp3, 44100, 2, 0},
    {"vbr-notag.mp3", Kind::Mp3, 44100, 2, 0},
    {"tagged.mp3", Kind::Mp3, 44100, 2, 0},
    {"mono-22k.mp3", Kind::Mp3, 22050, 1, 1},
    {"short.mp3", Kind::Mp3, 44100, 2, 0},
    {"mp3-named.wav", Kind::Mp3, 44100, 2, 0},
    {"tail-junk.mp3", Kind::Mp3, 44100, 2, 0},
    {"pcm16.wav", Kind::Wav, 44100, 2, 0},
    {"pcm8.wav", Kind::Wav, 44100, 2, 0},
    {"pcm24.wav", Kind::Wav, 44100, 2, 0},
    {"pcm24-ext.wav", Kind::Wav, 44100, 2, 0},
    {"pcm32.wav", Kind::Wav, 44100, 2, 0},
    {"float32.wav", Kind::Wav, 44100, 2, 0},
    {"ulaw.wav", Kind::Wav, 44100, 2, 0},
    {"alaw.wav", Kind::Wav, 44100, 2, 0},
    {"ima-adpcm.wav", Kind::Wav, 44100, 2, 0},
    {"ms-adpcm.wav", Kind::Wav, 44100, 2, 0},
    {"mono-48k.wav", Kind::Wav, 48000, 1, 0},
    {"rate-22k.wav", Kind::Wav, 22050, 2, 0},
    {"rf64.wav", Kind::Wav, 44100, 2, 0},
    {"short.wav", Kind::Wav, 44100, 2, 0},
    // short.wav big-endian (RIFX): exactly short.wav's samples.
    {"rifx.wav", Kind::Wav, 44100, 2, 0},
    {"wav-named.mp3", Kind::Wav, 44100, 2, 0},
    {"long.wav", Kind::Wav, 44100, 2, 0},
    {"sine200.wav", Kind::Wav, 44100, 2, 0},
    // short.mp3 after 20 kB of junk: decodes exactly as short.mp3.
    {"lead-junk.mp3", Kind::Mp3, 44100, 2, 0},
    // Silence, then sound: a seek among the first loud frames needs their bit reservoir from
    // many frames back.
    {"quiet-start.mp3", Kind::Mp3, 44100, 2, 0},
    // That stream in a WAV's data chunk plays as MP3, exactly the stream's length and samples
    // (libsndfile claimed 2.4 s for its 0.63 s).
    {"mp3-in-wav.wav", Kind::Mp3, 44100, 2, 0},
    // 64-bit integers (libsndfile refuses them), rounded to 16 bits as sox rounds.
    {"pcm64.wav", Kind::Pcm64, 44100, 2, 0},
    // 36 s at 320 kb/s: a buffered read of it holds several seconds of music.
    {"long-320k.mp3", Kind::Mp3, 44100, 2, 0},
};

class PlayableFixture : public ::testing::TestWithParam<Playable> {
protected:
    void SetUp() override {
        const Playable& p = GetParam();
        m_reference = readReference(p.name);
        ASSERT_FALSE(m_reference.empty()) << "no reference decode for " << p.name;
        DecoderOpenResult opened = openDecoder(fixture(p.name));
        ASSERT_TRUE(opened.decoder) << p.name << ": " << opened.error;
        m_decoder = std::move(opened.decoder);
        m_referenceFrames = static_cast<int64_t>(m_reference.size()) / p.channels;
    }

    // Decodes `frames` frames from `start` and checks them against the reference slice.
    void expectSliceAt(int64_t start, int64_t frames) {
        const Playable& p = GetParam();
        m_decoder->seekFrame(start);
        const std::vector<int16_t> got = readToEnd(*m_decoder, frames);
        const int64_t from = std::clamp<int64_t>(start, 0, m_referenceFrames);
        const int64_t expectedFrames = std::min(frames, m_referenceFrames - from);
        ASSERT_EQ(static_cast<int64_t>(got.size()), expectedFrames * p.channels)
            << "after seek to " << start;
        const SampleDiff diff =
            compareWithReference(got, m_reference, static_cast<size_t>(from * p.channels));
        EXPECT_LE(diff.maxAbs, p.toleranceLsb) << "after seek to " << start;
    }

    std::vector<int16_t> m_reference;
    int64_t m_referenceFrames = 0;
    std::unique_ptr<Decoder> m_decoder;
};

TEST_P(PlayableFixture, DecodesExactlyTheReference) {
    const Playable& p = GetParam();
    Decoder* d = m_decoder.get();
    const bool chosen = p.kind == Kind::Mp3   ? dynamic_cast<Mpg123Decoder*>(d) != nullptr
                        : p.kind == Kind::Wav ? dynamic_cast<SndfileDecoder*>(d) != nullptr
                                              : dynamic_cast<Pcm64Decoder*>(d) != nullptr;
    EXPECT_TRUE(chosen) << "wrong decoder chosen";
    EXPECT_EQ(m_decoder->sampleRate(), p.rate);
    ASSERT_EQ(m_decoder->channels(), p.channels);
    EXPECT_EQ(m_decoder->lengthFrames(), m_referenceFrames);

    const std::vector<int16_t> decoded = readToEnd(*m_decoder);
    ASSERT_EQ(decoded.size(), m_reference.size()) << "frames delivered differ from the reference";
    const SampleDiff diff = compareWithReference(decoded, m_reference);
    EXPECT_LE(diff.maxAbs, p.toleranceLsb) << diff.differing << " samples differ";
    // Where a tolerance is allowed it covers rare rounding ties, not a systematic offset.
    EXPECT_LE(diff.differing, static_cast<int64_t>(decoded.size() / 1000));

    int16_t spare[64];
    EXPECT_EQ(m_decoder->read(spare, 16), 0u) << "read past the end";
}

TEST_P(PlayableFixture, SeeksSampleExactly) {
    const int64_t length = m_referenceFrames;
    // Odd points, away from any frame or block boundary; the last slice runs into the end.
    for (const int64_t start :
         {length / 2 + 13, int64_t(1), length / 3 + 4097, length - 777, int64_t(0)})
        expectSliceAt(start, 3001);
}

TEST_P(PlayableFixture, SeeksOutsideTheMediaClamp) {
    int16_t buffer[512];
    m_decoder->seekFrame(m_decoder->lengthFrames() + 100000);
    EXPECT_EQ(m_decoder->read(buffer, 100), 0u) << "past the end";
    m_decoder->seekFrame(m_decoder->lengthFrames());
    EXPECT_EQ(m_decoder->read(buffer, 100), 0u) << "at the end";
    expectSliceAt(-500, 100);  // before the start: from frame 0
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlayableFixture, ::testing::ValuesIn(kPlayable),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The generator's manifest and this table must describe the same fixtures.
TEST(PlayableFixtures, TableMatchesTheManifest) {
    QFile manifest(fixturePath("manifest.txt"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<std::string, std::string> listed;
    for (const QByteArray& line : manifest.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 4)
            listed[fields[0].toStdString()] = (fields[1] + " " + fields[2]).toStdString();
    }
    ASSERT_EQ(listed.size(), std::size(kPlayable));
    for (const Playable& p : kPlayable) {
        ASSERT_TRUE(listed.count(p.name)) << p.name << " is not in the manifest";
        EXPECT_EQ(listed[p.name], std::to_string(p.rate) + " " + std::to_string(p.channels))
            << p.name;
    }
}

}  // namespace
