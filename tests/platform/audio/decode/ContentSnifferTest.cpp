// The first bytes decide the decoder: every field of an MPEG frame header must be legal,
// so bytes that merely start with the 11 sync bits are not taken for MP3.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/audio/decode/ContentSniffer.h"

namespace {

// Five of the refused rows differ from the accepted header FF FB 90 64 in a single field, so a
// failing label names the check that let it through. For example, 90 to 9C sets both sample rate
// bits, a reserved value, and leaves the bitrate as it was.
TEST(ContentSniffer, DecidesFromTheFirstBytes) {
    struct Case {
        const char* label;
        std::vector<uint8_t> head;
        MediaKind kind;
    };
    using namespace std::string_view_literals;
    // The string_view carries its length, so the zero bytes inside the literals survive. Taken as
    // a C string, the RIFF WAVE row would end after 5 bytes instead of 12.
    const auto bytes = [](std::string_view text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    const Case cases[] = {
        {"MPEG-1 layer III, 128 kb/s, 44.1 kHz", {0xFF, 0xFB, 0x90, 0x64}, MediaKind::Mp3},
        {"MPEG-2 layer III, 22.05 kHz, mono", {0xFF, 0xF3, 0x80, 0xC4}, MediaKind::Mp3},
        {"MPEG-2.5 layer III, 8 kHz", {0xFF, 0xE3, 0x18, 0xC4}, MediaKind::Mp3},
        {"MPEG-1 layer II", {0xFF, 0xFD, 0x90, 0x04}, MediaKind::Mp3},
        {"reserved version", {0xFF, 0xEB, 0x90, 0x64}, MediaKind::Unknown},
        {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, MediaKind::Unknown},
        {"illegal bitrate", {0xFF, 0xFB, 0xF0, 0x64}, MediaKind::Unknown},
        {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x64}, MediaKind::Unknown},
        {"reserved emphasis", {0xFF, 0xFB, 0x90, 0x66}, MediaKind::Unknown},
        {"only the sync bits", {0xFF, 0xFF, 0xFF, 0xFF}, MediaKind::Unknown},
        {"header cut short", {0xFF, 0xFB, 0x90}, MediaKind::Unknown},
        {"ID3v2 tag", bytes("ID3\x04\0\0\0\0\0\x10xx"sv), MediaKind::Mp3},
        {"RIFF WAVE", bytes("RIFF\x24\0\0\0WAVE"sv), MediaKind::Wav},
        {"RF64 WAVE", bytes("RF64\xFF\xFF\xFF\xFFWAVE"sv), MediaKind::Wav},
        {"RIFX WAVE (big-endian)", bytes("RIFX\0\0\0\x24WAVE"sv), MediaKind::Wav},
        {"RIFF AVI", bytes("RIFF\x24\0\0\0AVI "sv), MediaKind::Unknown},
        {"WAVE not at offset 8", bytes("RIFFWAVE\0\0\0\0"sv), MediaKind::Unknown},
        {"RIFF cut short", bytes("RIFF\x24\0\0\0WAV"sv), MediaKind::Unknown},
        {"nothing", {}, MediaKind::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The last row passes size 0 with a data() that may be null, so the size has to be looked
        // at before any byte is read.
        EXPECT_EQ(sniffContent(c.head.data(), c.head.size()), c.kind);
    }
}

// Junk ahead of the audio: a frame counts only when the next one follows where it ends.
TEST(ContentSniffer, FindsMpegAudioAfterJunkWhereTwoFramesAgree) {
    const std::vector<uint8_t> header{0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 III 128 kb/s 44.1 kHz
    // The division gives 417.96 and is cut to 417 because the header's padding bit is clear; a
    // padded frame would be 418 bytes.
    const size_t frameBytes = 417;                              // 144 * 128000 / 44100
    // Each frame is the 4 header bytes and 413 zeros, which puts the next header exactly where the
    // previous frame ends.
    auto frames = [&](int count) {
        std::vector<uint8_t> out;
        for (int i = 0; i < count; ++i) {
            out.insert(out.end(), header.begin(), header.end());
            out.resize(out.size() + frameBytes - header.size(), 0);
        }
        return out;
    };
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    // No 'x' byte can begin the sync bits, so the junk adds no candidate headers of its own.
    const std::vector<uint8_t> junk(20000, 'x');
    // This header is legal by itself; only its sample rate differs, so the pair must be refused
    // for disagreeing.
    const std::vector<uint8_t> otherRate{0xFF, 0xFB, 0x94, 0x64};  // 48 kHz
    std::vector<uint8_t> strayThenOtherRate(frameBytes, 0);
    std::copy(header.begin(), header.end(), strayThenOtherRate.begin());
    struct Case {
        const char* label;
        std::vector<uint8_t> data;
        int64_t offset;
    };
    // In the row with a stray header before the audio, 'x' follows at byte 417, so the search must
    // go on to 417 + 20000 = 20417. An offset of -1 means nothing was found, as when the data ends
    // right after one frame.
    const Case cases[] = {
        {"frames from the start", frames(3), 0},
        {"20 kB of junk, then frames", join({junk, frames(3)}), 20000},
        {"one frame alone after junk", join({junk, frames(1)}), -1},
        {"a stray header whose next frame disagrees", join({strayThenOtherRate, otherRate}), -1},
        {"a stray header, then the audio", join({strayThenOtherRate, junk, frames(2)}),
         int64_t(frameBytes + junk.size())},
        {"frames beyond the first 64 kB", join({std::vector<uint8_t>(70000, 'x'), frames(2)}), -1},
        {"no frames at all", junk, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(findMpegAudio(c.data.data(), c.data.size()), c.offset);
    }
}

}  // namespace
