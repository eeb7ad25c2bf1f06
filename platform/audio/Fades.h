#pragma once

// The ramps a command puts where it starts or ends the sound (a pause, a resume, a seek, a
// close), so that no cut is heard. A quarter sine: level changes smoothly where the sound is
// loud (no corner at full level) and steeply only near silence, where a corner is not heard,
// and it keeps more of the music than a raised cosine of the same length. Over these lengths
// a low, loud tone (200 Hz at -3 dBFS, where a cut shows most) steps no more than 1.3 times
// what it does by itself. The fade-in is the shorter, so that a resumed note keeps its attack
// and the music heard after a resume is the file's own within 1.5 ms.

#include <cmath>
#include <cstdint>

constexpr double kFadeOutMs = 3;
constexpr double kFadeInMs = 1.5;

inline int64_t fadeOutFrames(int rate) { return std::lround(rate * kFadeOutMs / 1000); }
inline int64_t fadeInFrames(int rate) { return std::lround(rate * kFadeInMs / 1000); }

// Gain of frame i of a fade of n frames; 0 <= i < n. Frame n on is at full level (in) or silent
// (out).
inline double fadeInGain(int64_t i, int64_t n) {
    return std::sin(M_PI / 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
}
inline double fadeOutGain(int64_t i, int64_t n) {
    return std::cos(M_PI / 2 * (static_cast<double>(i) + 0.5) / static_cast<double>(n));
}

// Fades in frames [0, frames) of `samples`, which are frames `done`... of a fade of `length`.
inline void applyFadeIn(int16_t* samples, int channels, int64_t frames, int64_t done,
                        int64_t length) {
    for (int64_t f = 0; f < frames && done + f < length; ++f) {
        const double g = fadeInGain(done + f, length);
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[f * channels + c];
            s = static_cast<int16_t>(static_cast<double>(s) * g);
        }
    }
}
