#include "platform/audio/decode/ContentSniffer.h"
#include "platform/audio/decode/Decoder.h"
#include "platform/audio/decode/Mpg123Decoder.h"
#include "platform/audio/decode/SndfileDecoder.h"

DecoderOpenResult openDecoder(const std::string& path) {
    ProbeResult probe = probeMediaFile(path);
    if (!probe.fd) return DecoderOpenResult{nullptr, std::move(probe.error)};
    switch (probe.kind) {
        case MediaKind::Mp3:
            return Mpg123Decoder::open(std::move(probe.fd), probe.audioOffset);
        case MediaKind::Wav:
            return SndfileDecoder::open(std::move(probe.fd));
        case MediaKind::Unknown:
            break;
    }
    return DecoderOpenResult{nullptr, "This file is neither MP3 nor WAV audio."};
}
