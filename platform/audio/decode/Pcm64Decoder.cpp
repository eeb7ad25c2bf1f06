/*
 * Converts 64-bit little-endian integer PCM to 16-bit samples through positioned reads. reads()
 * decides from the layout whether a file qualifies, and open() relies on its checks: it divides by
 * the block size and narrows the sample rate without testing either again. seekTo() only records
 * the next frame; decode() derives the file offset from it and moves it on.
 */
#include "platform/audio/decode/Pcm64Decoder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

constexpr int kBytesPerSample = 8;
constexpr size_t kChunkBytes = 64 * 1024;

// Nearest, halves up, as sox rounds; only the top 16 bits of a full-scale value can clip.
int16_t toS16(const uint8_t* littleEndian) {
    uint64_t bits = 0;
    for (int i = kBytesPerSample - 1; i >= 0; --i) bits = (bits << 8) | littleEndian[i];
    const auto sample = static_cast<int64_t>(bits);
    // The shift rounds down and bit 47, worth one half, is added back: 1.5 steps give 1 + 1 = 2,
    // -1.5 give -2 + 1 = -1. From 32767.5 steps up the sum is 32768, hence the clip.
    const int64_t rounded = (sample >> 48) + ((sample >> 47) & 1);
    return static_cast<int16_t>(std::min<int64_t>(rounded, INT16_MAX));
}

}  // namespace

bool Pcm64Decoder::reads(const WaveLayout& layout) {
    return layout.formatTag == kWaveFormatPcm && layout.bitsPerSample == 64 &&
           layout.channels > 0 && layout.blockAlign == layout.channels * kBytesPerSample &&
           layout.sampleRate > 0 && layout.sampleRate <= INT_MAX;
}

DecoderOpenResult Pcm64Decoder::open(UniqueFd fd, const WaveLayout& layout) {
    DecoderOpenResult result;
    std::unique_ptr<Pcm64Decoder> decoder(new Pcm64Decoder);
    decoder->m_fd = std::move(fd);
    decoder->m_dataOffset = layout.dataOffset;
    decoder->m_sampleRate = static_cast<int>(layout.sampleRate);
    decoder->m_channels = layout.channels;
    // Division drops an incomplete last frame: 40 bytes of stereo, 16 bytes a frame, make 2
    // frames.
    decoder->m_lengthFrames = layout.dataBytes / layout.blockAlign;
    result.decoder = std::move(decoder);
    return result;
}

bool Pcm64Decoder::seekTo(int64_t frame) {
    m_nextFrame = frame;
    return true;
}

// Short only at the end of what the file holds or at a read error.
size_t Pcm64Decoder::decode(int16_t* out, size_t frames) {
    const size_t frameBytes = static_cast<size_t>(m_channels) * kBytesPerSample;
    // Stereo gives 65536 / 16 = 4096 frames. A frame larger than the chunk would give 0 and no
    // progress, so at least one is read.
    const size_t chunkFrames = std::max<size_t>(1, kChunkBytes / frameBytes);
    m_buffer.resize(chunkFrames * frameBytes);
    size_t done = 0;
    while (done < frames) {
        const size_t want = std::min(frames - done, chunkFrames) * frameBytes;
        const off_t at = static_cast<off_t>(m_dataOffset + m_nextFrame * int64_t(frameBytes));
        const ssize_t got = ::pread(m_fd.get(), m_buffer.data(), want, at);
        if (got < 0 && errno == EINTR) continue;
        // Bytes of a frame cut short by the read are not counted; the next round reads that frame
        // again from its start.
        const size_t whole = got > 0 ? static_cast<size_t>(got) / frameBytes : 0;
        if (whole == 0) break;
        int16_t* dest = out + done * static_cast<size_t>(m_channels);
        for (size_t i = 0; i < whole * static_cast<size_t>(m_channels); ++i)
            dest[i] = toS16(m_buffer.data() + i * kBytesPerSample);
        done += whole;
        m_nextFrame += static_cast<int64_t>(whole);
    }
    return done;
}
