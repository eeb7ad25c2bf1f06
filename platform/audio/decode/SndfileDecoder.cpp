#include "platform/audio/decode/SndfileDecoder.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace {

// Float samples to S16 the way they were made from integers (x / 32768), so a float file
// made from 16-bit audio gives back exactly those samples. libsndfile's own float-to-short
// path does not scale (1.2.0: every sample below 1.0 comes out as 0).
int16_t floatToS16(float sample) {
    if (std::isnan(sample)) return 0;
    const float scaled = std::nearbyint(sample * 32768.0f);
    return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

}  // namespace

void SndfileDecoder::FileDeleter::operator()(sf_private_tag* file) const { sf_close(file); }

DecoderOpenResult SndfileDecoder::open(UniqueFd fd) {
    DecoderOpenResult result;
    std::unique_ptr<SndfileDecoder> decoder(new SndfileDecoder);
    decoder->m_fd = std::move(fd);

    SF_INFO info{};
    // SF_FALSE: the descriptor stays ours, so it is closed exactly once whatever happens.
    decoder->m_file.reset(sf_open_fd(decoder->m_fd.get(), SFM_READ, &info, SF_FALSE));
    if (!decoder->m_file) {
        // sf_strerror(nullptr) is the error of the last failed open, a process-wide value:
        // fine as long as files are opened on one thread (the GUI thread).
        result.error = std::string("This WAV file cannot be played: ") + sf_strerror(nullptr);
        return result;
    }
    // A WAV without frames is valid: it opens with length 0, and a play of it ends at once.
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0) {
        result.error = "This WAV file holds no audio.";
        return result;
    }
    decoder->m_sampleRate = info.samplerate;
    decoder->m_channels = info.channels;
    decoder->m_lengthFrames = info.frames;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    decoder->m_readsFloat = subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    result.decoder = std::move(decoder);
    return result;
}

bool SndfileDecoder::seekTo(int64_t frame) { return sf_seek(m_file.get(), frame, SEEK_SET) >= 0; }

// libsndfile reads short only at the end of the data it found or at a read error.
size_t SndfileDecoder::decode(int16_t* out, size_t frames) {
    const auto want = static_cast<sf_count_t>(frames);
    const sf_count_t got =
        m_readsFloat ? readFloatAsS16(out, want) : sf_readf_short(m_file.get(), out, want);
    return got > 0 ? static_cast<size_t>(got) : 0;
}

int64_t SndfileDecoder::readFloatAsS16(int16_t* out, int64_t frames) {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(m_channels);
    if (m_floatBuffer.size() < samples) m_floatBuffer.resize(samples);
    const sf_count_t got = sf_readf_float(m_file.get(), m_floatBuffer.data(), frames);
    const size_t gotSamples =
        got > 0 ? static_cast<size_t>(got) * static_cast<size_t>(m_channels) : 0;
    std::transform(m_floatBuffer.begin(),
                   m_floatBuffer.begin() + static_cast<ptrdiff_t>(gotSamples), out, floatToS16);
    return got;
}
