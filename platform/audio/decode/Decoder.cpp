/*
 * Tracks the read position and fills with silence whatever a subclass's decode() leaves short, so
 * the count that read() returns depends on position and length alone.
 */
#include "platform/audio/decode/Decoder.h"

#include <algorithm>

void Decoder::seekFrame(int64_t frame) {
    const int64_t target = std::clamp<int64_t>(frame, 0, lengthFrames());
    m_ended = !seekTo(target);
    m_positionFrames = target;
}

size_t Decoder::read(int16_t* out, size_t frames) {
    const int64_t remaining = lengthFrames() - m_positionFrames;
    if (remaining <= 0 || frames == 0) return 0;
    const size_t want = std::min<size_t>(frames, static_cast<size_t>(remaining));
    size_t got = 0;
    if (!m_ended) {
        // Capped at `want`, as the fill below must not start behind its end.
        got = std::min(decode(out, want), want);
        m_ended = got < want;
    }
    const auto samplesPerFrame = static_cast<size_t>(channels());
    std::fill(out + got * samplesPerFrame, out + want * samplesPerFrame, int16_t(0));
    m_positionFrames += static_cast<int64_t>(want);
    return want;
}
