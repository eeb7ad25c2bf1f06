#include "platform/audio/decode/ContentSniffer.h"
#include "platform/audio/decode/Decoder.h"
#include "platform/audio/decode/Mpg123Decoder.h"
#include "platform/audio/decode/Pcm64Decoder.h"
#include "platform/audio/decode/SndfileDecoder.h"
#include "platform/audio/decode/WaveLayout.h"

namespace {

// libsndfile plays every WAV file right but two codings. MPEG audio (what ACM and ffmpeg write
// for an MP3 in a WAV) gets a length estimated from its first frames: for VBR seconds too long,
// with silence at the end, or too short, with the end cut off; libmpg123 scans it exactly.
// 64-bit integers it refuses, though they are plain samples.
DecoderOpenResult openWav(UniqueFd fd) {
    const std::optional<WaveLayout> wave = readWaveLayout(fd.get());
    if (wave && wave->formatTag == kWaveFormatMpegLayer3)
        return Mpg123Decoder::open(std::move(fd), wave->dataOffset, wave->dataBytes);
    if (wave && Pcm64Decoder::reads(*wave)) return Pcm64Decoder::open(std::move(fd), *wave);
    return SndfileDecoder::open(std::move(fd));
}

}  // namespace

DecoderOpenResult openDecoder(const std::string& path) {
    ProbeResult probe = probeMediaFile(path);
    if (!probe.fd) return DecoderOpenResult{nullptr, std::move(probe.error)};
    switch (probe.kind) {
        case MediaKind::Mp3:
            return Mpg123Decoder::open(std::move(probe.fd), probe.audioOffset);
        case MediaKind::Wav:
            return openWav(std::move(probe.fd));
        case MediaKind::Unknown:
            break;
    }
    return DecoderOpenResult{nullptr, "This file is neither MP3 nor WAV audio."};
}
