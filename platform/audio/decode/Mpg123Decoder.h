#pragma once

#include <memory>

#include "platform/audio/decode/BufferedFileReader.h"
#include "platform/audio/decode/Decoder.h"
#include "platform/audio/decode/UniqueFd.h"

struct mpg123_handle_struct;

// MPEG audio through libmpg123: gapless (but for files stitched together, whose LAME tag
// does not hold for all of them), S16 at the file's own rate, mono or stereo.
// The whole file is scanned at open, so the length is exact and seeks are sample-exact.
// Decoding ends at the first decode error or change of format; should that come before the
// scanned length, the rest is silence (see Decoder).
// Not thread-safe (see Decoder); libmpg123 handles are independent of each other.
class Mpg123Decoder final : public Decoder {
public:
    // Takes an open regular file; on failure the result carries libmpg123's reason.
    // `audioOffset`: where the audio begins, past junk the content check found ahead of it,
    // or a WAV file's data chunk; `audioBytes` (>= 0): how far that chunk reaches.
    static DecoderOpenResult open(UniqueFd fd, int64_t audioOffset = 0, int64_t audioBytes = -1);

    int sampleRate() const override { return m_sampleRate; }
    int channels() const override { return m_channels; }
    int64_t lengthFrames() const override { return m_lengthFrames; }

private:
    struct HandleDeleter {
        void operator()(mpg123_handle_struct* handle) const;
    };

    Mpg123Decoder() = default;
    size_t decode(int16_t* out, size_t frames) override;
    bool seekTo(int64_t frame) override;
    bool skip(int64_t frames);  // decodes and drops; false at the end of what decodes

    // Declared before the handle: it reads through them until it is destroyed.
    UniqueFd m_fd;
    std::unique_ptr<BufferedFileReader> m_reader;
    std::unique_ptr<mpg123_handle_struct, HandleDeleter> m_handle;
    int m_sampleRate = 0;
    int m_channels = 0;
    int64_t m_lengthFrames = 0;
};
