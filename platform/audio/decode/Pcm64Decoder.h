#pragma once

#include <vector>

#include "platform/audio/decode/Decoder.h"
#include "platform/audio/decode/UniqueFd.h"
#include "platform/audio/decode/WaveLayout.h"

// 64-bit integer PCM in a RIFF/RF64 WAVE file (ffmpeg's pcm_s64le), which libsndfile refuses:
// read from the data chunk and rounded to 16 bits. A data chunk that claims more than the file
// holds plays what is there. Not thread-safe (see Decoder).
class Pcm64Decoder final : public Decoder {
public:
    // Whether `layout` is such a file, with a frame size that fits its channels.
    static bool reads(const WaveLayout& layout);
    // Takes an open regular file whose layout reads() accepted.
    static DecoderOpenResult open(UniqueFd fd, const WaveLayout& layout);

    int sampleRate() const override { return m_sampleRate; }
    int channels() const override { return m_channels; }
    int64_t lengthFrames() const override { return m_lengthFrames; }

private:
    Pcm64Decoder() = default;
    size_t decode(int16_t* out, size_t frames) override;
    bool seekTo(int64_t frame) override;

    UniqueFd m_fd;
    int64_t m_dataOffset = 0;
    int m_sampleRate = 0;
    int m_channels = 0;
    int64_t m_lengthFrames = 0;
    int64_t m_nextFrame = 0;
    std::vector<uint8_t> m_buffer;  // raw frames, read a bounded chunk at a time
};
