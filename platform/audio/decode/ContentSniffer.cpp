/*
 * Decides from a file's first bytes whether it is MP3 or WAV and hands back the open descriptor.
 * probeMediaFile() checks the path, opens it, reads the head and asks sniffContent() about offset
 * 0. Only when that finds nothing does findMpegAudio() search further in, and there a header
 * counts only if a second one follows exactly one frame length later.
 */
#include "platform/audio/decode/ContentSniffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool startsWith(const uint8_t* data, size_t size, size_t offset, const char* magic) {
    const size_t n = std::strlen(magic);
    // The size test comes first, so data shorter than the magic is a mismatch and is not read
    // beyond its end.
    return size >= offset + n && std::memcmp(data + offset, magic, n) == 0;
}

// A four-byte MPEG audio frame header (MPEG 1, 2 or 2.5, layer I-III) whose fields all
// hold legal values. Checking every field keeps stray 0xFFE bits in other data out.
bool isMpegFrameHeader(const uint8_t* h, size_t size) {
    if (size < 4) return false;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version = (h[1] >> 3) & 3;        // 1 is reserved
    const int layer = (h[1] >> 1) & 3;          // 0 is reserved
    const int bitrateIndex = (h[2] >> 4) & 15;  // 15 is illegal (0 = free format is legal)
    const int rateIndex = (h[2] >> 2) & 3;      // 3 is reserved
    const int emphasis = h[3] & 3;              // 2 is reserved
    return version != 1 && layer != 0 && bitrateIndex != 15 && rateIndex != 3 && emphasis != 2;
}

// The bytes of the frame this header begins, or 0 when it cannot be told (free format).
size_t frameBytes(const uint8_t* h) {
    // The header must have passed isMpegFrameHeader(): bitrate index 15, rate index 3 or layer
    // bits 0 would read outside these tables.
    static const int kBitrates[2][3][15] = {
        // MPEG 1: layer I, II, III (kbit/s)
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        // MPEG 2 and 2.5
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int kRates[3] = {44100, 48000, 32000};
    const int version = (h[1] >> 3) & 3;  // 3 MPEG 1, 2 MPEG 2, 0 MPEG 2.5
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int kbps = kBitrates[version == 3 ? 0 : 1][layer - 1][(h[2] >> 4) & 15];
    // The lower versions halve the rate once or twice: 44100 becomes 22050 for MPEG 2 and 11025
    // for MPEG 2.5.
    const int rate = kRates[(h[2] >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    const int padding = (h[2] >> 1) & 1;
    if (kbps == 0) return 0;
    if (layer == 1) return size_t((12 * kbps * 1000 / rate + padding) * 4);
    // MPEG 2 and 2.5 layer III frames hold half the samples, hence 72. MPEG 1 layer III at 128
    // kbit/s and 44100 Hz gives 144 * 128000 / 44100 = 417 bytes, or 418 with padding.
    const int perFrame = (layer == 3 && version != 3) ? 72 : 144;
    return size_t(perFrame * kbps * 1000 / rate + padding);
}

// Compares version, layer and sample rate only. The protection bit, bitrate and padding are masked
// out, because they may differ between frames of one stream (VBR).
bool sameStream(const uint8_t* a, const uint8_t* b) {
    return (a[1] & 0xFE) == (b[1] & 0xFE) && (a[2] & 0x0C) == (b[2] & 0x0C);
}

std::string systemError(const char* prefix, int err) {
    return std::string(prefix) + std::strerror(err);
}

std::string statError(int err) {
    switch (err) {
        case ENOENT:
            return "The file does not exist.";
        case ENOTDIR:
            return "The file does not exist: a part of its path is not a folder.";
        default:
            return systemError("The file cannot be read: ", err);
    }
}

}  // namespace

MediaKind sniffContent(const uint8_t* data, size_t size) {
    if (startsWith(data, size, 0, "ID3") || isMpegFrameHeader(data, size)) return MediaKind::Mp3;
    // RIFX is RIFF with big-endian numbers; libsndfile reads all three.
    if ((startsWith(data, size, 0, "RIFF") || startsWith(data, size, 0, "RIFX") ||
         startsWith(data, size, 0, "RF64")) &&
        startsWith(data, size, 8, "WAVE"))
        return MediaKind::Wav;
    return MediaKind::Unknown;
}

int64_t findMpegAudio(const uint8_t* data, size_t size) {
    // Limits where a frame may start; the header that confirms it may lie beyond this, up to
    // `size`.
    const size_t last = std::min(size, kFrameSearchBytes);
    for (size_t at = 0; at < last; ++at) {
        if (!isMpegFrameHeader(data + at, size - at)) continue;
        const size_t bytes = frameBytes(data + at);
        // A free-format frame has no known length and a frame cut off by the data has no visible
        // successor, so neither can be confirmed. The search then goes on at the very next byte,
        // since a chance match may overlap the real first frame.
        if (bytes == 0 || at + bytes + 4 > size) continue;
        const uint8_t* next = data + at + bytes;
        if (isMpegFrameHeader(next, 4) && sameStream(data + at, next)) return int64_t(at);
    }
    return -1;
}

ProbeResult probeMediaFile(const std::string& path) {
    ProbeResult result;
    if (path.empty()) {
        result.error = "No file name was given.";
        return result;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        result.error = statError(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error =
            S_ISDIR(st.st_mode) ? "This is a folder, not a file." : "This is not a regular file.";
        return result;
    }
    // O_NONBLOCK: should the path turn into a FIFO between stat and open, open must not
    // wait for a writer. The fstat below then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        result.error = systemError("The file cannot be read: ", errno);
        return result;
    }
    // Checks the opened file itself, as the path may have changed its meaning since the stat
    // above.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "This is not a regular file.";
        return result;
    }

    std::vector<uint8_t> head(kFrameSearchReadBytes);
    size_t got = 0;
    while (got < head.size()) {
        // pread leaves the file position at 0 for the decoder that takes the descriptor over. It
        // may return less than asked for, so the loop runs until the buffer is full or the file
        // ends.
        const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = systemError("The file cannot be read: ", errno);
            return result;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    if (got == 0) {
        result.error = "The file is empty.";
        return result;
    }
    result.kind = sniffContent(head.data(), got);
    // Content recognised at offset 0 skips the search and keeps audioOffset at 0.
    if (result.kind == MediaKind::Unknown) {
        result.audioOffset = findMpegAudio(head.data(), got);
        if (result.audioOffset >= 0) result.kind = MediaKind::Mp3;
    }
    if (result.kind == MediaKind::Unknown) {
        result.error = "This file is neither MP3 nor WAV audio.";
        return result;
    }
    // Handed over only on success: each return above leaves result.fd invalid, which is what
    // callers test.
    result.fd = std::move(fd);
    return result;
}
