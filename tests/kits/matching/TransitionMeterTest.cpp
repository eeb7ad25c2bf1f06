// The transition meter on synthetic recordings whose answers are known: a cut sine clicks, a
// faded one does not; fades are found where they begin and end; a gap of known size is
// measured as that skip or repeat, fades at its edges or not.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/kits/TransitionMeter.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kAmplitude = 23197;  // -3 dBFS
constexpr int64_t kLead = 3000;       // the monitor's silence before the first sound

Pcm sine(double hz, int64_t frames) {
    Pcm pcm(static_cast<size_t>(frames * kChannels));
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < kChannels; ++c)
            pcm[f * kChannels + c] = static_cast<int16_t>(
                std::lround(kAmplitude * std::sin(2 * std::numbers::pi * hz * f / kRate + 0.3)));
    return pcm;
}

Pcm noise(int64_t frames, uint32_t seed) {
    Pcm pcm(static_cast<size_t>(frames * kChannels));
    for (int16_t& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 20001) - 10000);
    }
    return pcm;
}

// The gain of a raised-cosine fade `frames` long at frame i of it: 1 to 0 (out) or 0 to 1 (in).
double fadeGain(int64_t i, int64_t frames, bool out) {
    const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * (i + 1) / (frames + 1));
    return out ? 1 - g : g;
}

// Recording frames [from, from + frames) of `signal` appended to `rec`, faded in over the first
// `fadeIn` and out over the last `fadeOut` frames.
void append(Pcm& rec, const Pcm& signal, int64_t from, int64_t frames, int64_t fadeIn = 0,
            int64_t fadeOut = 0) {
    for (int64_t i = 0; i < frames; ++i) {
        double gain = 1;
        if (i < fadeIn) gain = fadeGain(i, fadeIn, false);
        if (i >= frames - fadeOut) gain = fadeGain(i - (frames - fadeOut), fadeOut, true);
        for (int c = 0; c < kChannels; ++c)
            rec.push_back(
                static_cast<int16_t>(std::lround(gain * signal[(from + i) * kChannels + c])));
    }
}

void silence(Pcm& rec, int64_t frames) { rec.insert(rec.end(), frames * kChannels, 0); }

struct EdgeCase {
    double hz;
    double fadeMs;  // 0: a cut
    bool clicks;
};

TEST(TransitionMeter, ACutClicksAndAFadeOfTenMillisecondsDoesNot) {
    const EdgeCase cases[] = {
        {200, 0, true}, {1000, 0, true}, {200, 10, false}, {1000, 10, false}, {200, 5, false}};
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, fade " << c.fadeMs << " ms");
        const Pcm ref = sine(c.hz, kRate);
        const int64_t fade = msToFrames(c.fadeMs, kRate);
        // Sound from reference frame 10000 for 8000 frames, then silence: an end at 18000 - fade.
        const int64_t refStart = 10000, played = 8000;
        Pcm rec;
        silence(rec, kLead);
        append(rec, ref, refStart, played, fade, fade);
        silence(rec, 4000);

        const int64_t last = lastSoundFrame(rec, kChannels);
        const Click end = clickAtEnd(rec, last, kChannels, kRate);
        const Fade f = fadeAfter(rec, kLead + 2000, ref, refStart + 2000, kChannels, 256, 220);
        const int64_t fadeFrom = kLead + played - fade;
        // Its first attenuated frame: at once for a cut; within a fifth of a fade. A fade's
        // last few frames round to zero.
        EXPECT_GE(f.firstAttenuated, fadeFrom);
        EXPECT_LE(f.firstAttenuated, fadeFrom + fade / 5);
        EXPECT_LE(f.silence, kLead + played);
        EXPECT_GE(f.silence, kLead + played - (fade ? 10 : 0));
        const Click endAtFade =
            clickAt(rec, f.firstAttenuated, rec, f.firstAttenuated, kChannels, kRate);

        const int64_t first = firstSoundFrame(rec, kChannels);
        const Click start = clickAt(rec, first, ref, refStart, kChannels, kRate);
        const int64_t full = fullLevelFrom(rec, first, ref, refStart + (first - kLead), kChannels,
                                           256, 441, kRate / 10);
        EXPECT_GE(full, kLead);
        EXPECT_LE(full, kLead + fade);
        // The signal's own largest step, from one sample to the next across a zero.
        EXPECT_NEAR(end.ownStep, 2 * kAmplitude * std::sin(std::numbers::pi * c.hz / kRate), 2);
        if (c.clicks) {
            EXPECT_GT(end.ratio, 2.0);
            EXPECT_GT(endAtFade.ratio, 2.0);
            EXPECT_GT(start.ratio, 2.0);
        } else {
            EXPECT_LE(end.ratio, kNoClickRatio);
            EXPECT_LE(endAtFade.ratio, kNoClickRatio);
            EXPECT_LE(start.ratio, kNoClickRatio);
        }
    }
    // A 200 Hz sine cut near its peak: the 35-fold step of a hard pause.
    const Pcm ref = sine(200, kRate);
    Pcm rec;
    append(rec, ref, 0, 1000 + 49);  // sin(2 pi 200 1049 / 44100 + 0.3) is near -1
    silence(rec, 1000);
    EXPECT_GT(clickAtEnd(rec, 1048, kChannels, kRate).ratio, 30.0);
}

struct GapCase {
    int64_t skipFrames;  // > 0 skipped, < 0 repeated
    int64_t fadeFrames;  // out before the gap, in after it
};

TEST(TransitionMeter, AGapOfKnownSkipOrRepeatIsMeasuredAsSuch) {
    const Pcm ref = noise(2 * kRate, 7);
    const GapCase cases[] = {{0, 0}, {441, 0}, {-882, 0}, {0, 441}, {-220, 441}, {3000, 441}};
    for (const GapCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "skip " << c.skipFrames << ", fades " << c.fadeFrames);
        const int64_t refStart = 5000, before = 20000;
        Pcm rec;
        silence(rec, kLead);
        append(rec, ref, refStart, before, 0, c.fadeFrames);
        silence(rec, 8820);
        append(rec, ref, refStart + before + c.skipFrames, 20000, c.fadeFrames, 0);
        silence(rec, 2000);

        const Gap g = measureGap(rec, ref, kChannels, kRate, kLead, refStart, 4410);
        ASSERT_TRUE(g.found);
        // Exact for cuts; a fade's outermost frames round to zero, unheard.
        const int64_t edge = c.fadeFrames ? 10 : 0;
        EXPECT_LE(g.lastBefore, kLead + before - 1);
        EXPECT_GE(g.lastBefore, kLead + before - 1 - edge);
        EXPECT_GE(g.firstAfter, kLead + before + 8820);
        EXPECT_LE(g.firstAfter, kLead + before + 8820 + edge);
        EXPECT_NEAR(g.skipMs, framesToMs(c.skipFrames, kRate), framesToMs(2 * edge, kRate) + 1e-9);
        EXPECT_GT(g.correlationBefore, 0.99);
        EXPECT_GT(g.correlationAfter, 0.99);
    }
    // No gap, no figure.
    Pcm rec;
    silence(rec, kLead);
    append(rec, ref, 0, 30000);
    EXPECT_FALSE(measureGap(rec, ref, kChannels, kRate, kLead, 0).found);
}

}  // namespace
