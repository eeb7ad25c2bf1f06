#pragma once

#include <memory>
#include <vector>

#include "platform/audio/decode/Decoder.h"
#include "platform/audio/decode/UniqueFd.h"

struct sf_private_tag;

// RIFF/RIFX/RF64 WAVE through libsndfile, every subtype it reads, delivered as S16.
// A data chunk that claims more than the file holds plays what is there.
// Not thread-safe (see Decoder).
class SndfileDecoder final : public Decoder {
public:
    // Takes an open regular file; on failure the result carries libsndfile's reason.
    static DecoderOpenResult open(UniqueFd fd);

    int sampleRate() const override { return m_sampleRate; }
    int channels() const override { return m_channels; }
    int64_t lengthFrames() const override { return m_lengthFrames; }

private:
    struct FileDeleter {
        void operator()(sf_private_tag* file) const;
    };

    SndfileDecoder() = default;
    size_t decode(int16_t* out, size_t frames) override;
    bool seekTo(int64_t frame) override;
    int64_t readFloatAsS16(int16_t* out, int64_t frames);

    UniqueFd m_fd;  // declared first: libsndfile reads from it and does not close it
    std::unique_ptr<sf_private_tag, FileDeleter> m_file;
    int m_sampleRate = 0;
    int m_channels = 0;
    int64_t m_lengthFrames = 0;
    bool m_readsFloat = false;         // float/double data: converted here, not by libsndfile
    std::vector<float> m_floatBuffer;  // scratch for that conversion
};
