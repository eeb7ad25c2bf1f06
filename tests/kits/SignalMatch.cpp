/*
 * Finds where a recording lies in its reference and measures how far the two differ, working on
 * interleaved samples but counting in frames. The position that alignOnReference() finds is what
 * compare() and findMissedCycle() take as their start in the reference. The first two rate
 * similarity through correlation(), which does no bounds checks, so they clip their ranges
 * beforehand. findMissedCycle() instead demands exact samples, and MissedCycleReplay uses its
 * verdict to allow one repeat. Apart from that class, the functions keep no state.
 */
#include "tests/kits/SignalMatch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {
// The integer division drops a trailing partial frame, so a frame index below this count has a
// sample for each channel.
int64_t frameCount(const Pcm& pcm, int channels) {
    return static_cast<int64_t>(pcm.size()) / channels;
}

// Normalised correlation of `frames` frames of a[ai...] and b[bi...] (all channels).
double correlation(const Pcm& a, int64_t ai, const Pcm& b, int64_t bi, int64_t frames,
                   int channels) {
    const int16_t* x = a.data() + ai * channels;
    const int16_t* y = b.data() + bi * channels;
    const int64_t n = frames * channels;
    double xy = 0, xx = 0, yy = 0;
    for (int64_t i = 0; i < n; ++i) {
        xy += double(x[i]) * y[i];
        xx += double(x[i]) * x[i];
        yy += double(y[i]) * y[i];
    }
    // Digital silence has no waveform to compare and would divide by zero.
    if (xx == 0 || yy == 0) return 0;
    // Scale cancels out: if y is x at half volume, xy is 0.5 xx and yy is 0.25 xx, giving 0.5 /
    // sqrt(0.25) = 1.
    return xy / std::sqrt(xx * yy);
}

bool silentFrame(const Pcm& pcm, int channels, int64_t f, int threshold) {
    for (int c = 0; c < channels; ++c)
        if (std::abs(pcm[f * channels + c]) > threshold) return false;
    return true;
}
}  // namespace

int64_t firstSoundFrame(const Pcm& pcm, int channels, int64_t from, int threshold) {
    const int64_t frames = frameCount(pcm, channels);
    for (int64_t f = std::max<int64_t>(from, 0); f < frames; ++f)
        if (!silentFrame(pcm, channels, f, threshold)) return f;
    return -1;
}

int64_t lastSoundFrame(const Pcm& pcm, int channels, int64_t before, int threshold) {
    const int64_t frames = frameCount(pcm, channels);
    // `before` is exclusive, so with before = 100 the search starts at frame 99; a value past the
    // end is cut to the frame count.
    for (int64_t f = (before < 0 ? frames : std::min(before, frames)) - 1; f >= 0; --f)
        if (!silentFrame(pcm, channels, f, threshold)) return f;
    return -1;
}

int64_t silentRunStart(const Pcm& pcm, int channels, int64_t from, int64_t minFrames) {
    const int64_t frames = frameCount(pcm, channels);
    int64_t runStart = -1;
    for (int64_t f = std::max<int64_t>(from, 0); f < frames; ++f) {
        if (!silentFrame(pcm, channels, f, 0)) {
            runStart = -1;
            continue;
        }
        if (runStart < 0) runStart = f;
        // Both ends count: a run starting at frame 10 with minFrames 3 is reported when f reaches
        // 12.
        if (f - runStart + 1 >= minFrames) return runStart;
    }
    return -1;
}

Match alignOnReference(const Pcm& recording, const Pcm& reference, int channels, int64_t at,
                       int64_t expectedFrame, int64_t searchFrames, int64_t windowFrames) {
    Match best;
    const int64_t window = std::min(windowFrames, frameCount(recording, channels) - at);
    const int64_t first = std::max<int64_t>(expectedFrame - searchFrames, 0);
    // The last offset at which a whole window still fits in the reference, so that no correlation
    // below reads past its end.
    const int64_t last =
        std::min(expectedFrame + searchFrames, frameCount(reference, channels) - window);
    if (at < 0 || window <= 0 || first > last) return best;

    // A short window finds the candidates cheaply; the full window decides among them.
    const int64_t coarse = std::min<int64_t>(window, 256);
    std::vector<std::pair<double, int64_t>> candidates;
    candidates.reserve(static_cast<size_t>(last - first + 1));
    for (int64_t r = first; r <= last; ++r)
        candidates.emplace_back(correlation(recording, at, reference, r, coarse, channels), r);
    const size_t keep = std::min<size_t>(candidates.size(), 16);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < keep; ++i) {
        const int64_t r = candidates[i].second;
        const double c = correlation(recording, at, reference, r, window, channels);
        // The first candidate is taken whatever its score, even a negative one, so `found` means
        // that a search took place, not that the match is good; callers judge that by the
        // correlation.
        if (!best.found || c > best.correlation) best = Match{true, r, c};
    }
    return best;
}

Difference compare(const Pcm& recording, int64_t at, const Pcm& reference, int64_t referenceAt,
                   int64_t frames, int channels, int tolerance) {
    Difference d;
    if (at < 0 || referenceAt < 0) return d;
    // Clipped to what both signals hold, possibly to 0. A maxAbs of 0 therefore vouches only for
    // d.frames frames, and a short recording shows up in that count.
    d.frames = std::max<int64_t>(0, std::min({frames, frameCount(recording, channels) - at,
                                              frameCount(reference, channels) - referenceAt}));
    for (int64_t f = 0; f < d.frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const int diff = std::abs(recording[(at + f) * channels + c] -
                                      reference[(referenceAt + f) * channels + c]);
            d.maxAbs = std::max(d.maxAbs, diff);
            if (diff > tolerance && d.firstMismatch < 0) d.firstMismatch = f;
        }
    }
    d.correlation = correlation(recording, at, reference, referenceAt, d.frames, channels);
    return d;
}

MissedCycle findMissedCycle(const Pcm& recording, int64_t at, const Pcm& reference,
                            int64_t referenceAt, int64_t frames, int channels) {
    MissedCycle none;
    if (at < 0 || referenceAt < 0 || frames <= 0 || at + frames > frameCount(recording, channels) ||
        referenceAt + frames > frameCount(reference, channels))
        return none;
    const auto differs = [&](int64_t f) {
        for (int c = 0; c < channels; ++c)
            if (recording[(at + f) * channels + c] != reference[(referenceAt + f) * channels + c])
                return true;
        return false;
    };
    int64_t first = 0;
    while (first < frames && !differs(first)) ++first;
    if (first == frames) return none;  // nothing failed
    int64_t last = frames - 1;
    while (!differs(last)) --last;
    // With first = 100 and last = 1123 the stretch is 1024 frames, within the limit; 2049 would be
    // refused.
    if (last - first + 1 > kMissedCycleMaxFrames) return none;
    // Frames inside the stretch may match where the reference is silent too, but none may carry
    // sound.
    for (int64_t f = first; f <= last; ++f)
        if (!silentFrame(recording, channels, at + f, 0)) return none;
    const int64_t soundBefore = firstSoundFrame(reference, channels, referenceAt);
    const int64_t soundAfter = lastSoundFrame(reference, channels, referenceAt + frames);
    if (soundBefore < 0 || soundBefore >= referenceAt + first || soundAfter <= referenceAt + last)
        return none;
    return MissedCycle{true, first, last - first + 1};
}

bool MissedCycleReplay::next() {
    // m_recordings counts the recordings begun, so the first call passes and later ones need the
    // request that again() left, which is used up here.
    if (m_recordings > 0 && !m_again) return false;
    ++m_recordings;
    m_again = false;
    return true;
}

bool MissedCycleReplay::again(const Pcm& recording, int64_t at, const Pcm& reference,
                              int64_t referenceAt, int64_t frames, int channels) {
    // Lets a request through only between the first and second next(), which limits the repeats to
    // one.
    if (m_recordings != 1) return false;
    const MissedCycle m = findMissedCycle(recording, at, reference, referenceAt, frames, channels);
    if (!m.found) return false;
    std::printf(
        "missed graph cycle: recording frames %lld..%lld (%lld frames) are digital silence where "
        "the reference sounds, the %lld frames around them bit-exact in place; recording the "
        "scenario once more\n",
        static_cast<long long>(at + m.at), static_cast<long long>(at + m.at + m.frames - 1),
        static_cast<long long>(m.frames), static_cast<long long>(frames - m.frames));
    std::fflush(stdout);
    m_again = true;
    return true;
}

double levelDb(const Pcm& pcm, int channels, int64_t from, int64_t frames) {
    const int64_t end = std::min(from + frames, frameCount(pcm, channels));
    double sum = 0;
    int64_t n = 0;
    for (int64_t i = std::max<int64_t>(from, 0) * channels; i < end * channels; ++i, ++n)
        sum += double(pcm[i]) * pcm[i];
    if (n == 0 || sum == 0) return -std::numeric_limits<double>::infinity();
    // The mean square needs a factor of 10, not 20: a constant 16384 gives 0.25, about -6 dB.
    return 10 * std::log10(sum / static_cast<double>(n) / (32768.0 * 32768.0));
}
