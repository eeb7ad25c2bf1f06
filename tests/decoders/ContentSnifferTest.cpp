// The first bytes decide the decoder: every field of an MPEG frame header must be legal,
// so bytes that merely start with the 11 sync bits are not taken for MP3.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "ContentSniffer.h"

namespace {

// Each row gives the first bytes of a file and the kind expected for them. The five rows from
// "reserved version" to "reserved emphasis" differ from the first row in a single byte, so each
// tests one header field alone: 0xFB becomes 0xEB for the version, 0x64 becomes 0x66 for the
// emphasis.
TEST(ContentSniffer, DecidesFromTheFirstBytes) {
    struct Case {
        const char* label;
        std::vector<uint8_t> head;
        MediaKind kind;
    };
    using namespace std::string_view_literals;
    // The sv literals carry their length, so zero bytes inside them survive. Read as a C string,
    // "RIFF\x24\0\0\0WAVE" would end after five bytes instead of twelve.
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
        {"RIFF AVI", bytes("RIFF\x24\0\0\0AVI "sv), MediaKind::Unknown},
        {"WAVE not at offset 8", bytes("RIFFWAVE\0\0\0\0"sv), MediaKind::Unknown},
        {"RIFF cut short", bytes("RIFF\x24\0\0\0WAV"sv), MediaKind::Unknown},
        {"nothing", {}, MediaKind::Unknown},
    };
    for (const Case& c : cases) {
        // All rows share one EXPECT line, so the label is what tells which of them failed.
        SCOPED_TRACE(c.label);
        // The empty row passes size 0 and possibly a null pointer, so the size must be checked
        // before any byte is read.
        EXPECT_EQ(sniffContent(c.head.data(), c.head.size()), c.kind);
    }
}

}  // namespace
