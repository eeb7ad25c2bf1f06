/*
 * Turns a recording and a reference into figures for clicks, fades and gaps, with no state kept
 * between calls. Clicks come from the steps between neighbouring frames, the transition's own set
 * against an undisturbed stretch. The two level searches walk both signals in lockstep and so need
 * the exact reference position beforehand, while the gap measurement locates each side itself by
 * correlation.
 */
#include "tests/kits/TransitionMeter.h"

#include <algorithm>
#include <cstdlib>

namespace {
int64_t frameCount(const Pcm& pcm, int channels) {
    return static_cast<int64_t>(pcm.size()) / channels;
}

// Does no bounds check: callers limit f and r to the length both signals share. A difference equal
// to the tolerance still follows.
bool followsReference(const Pcm& heard, int64_t f, const Pcm& reference, int64_t r, int channels,
                      int tolerance) {
    for (int c = 0; c < channels; ++c)
        if (std::abs(heard[f * channels + c] - reference[r * channels + c]) > tolerance)
            return false;
    return true;
}
}  // namespace

int largestStep(const Pcm& pcm, int channels, int64_t from, int64_t frames) {
    // Frame 0 has no predecessor. The end still counts from the unclamped `from`: -5 with 20
    // frames covers frames 1 to 14.
    const int64_t first = std::max<int64_t>(from, 1);
    const int64_t end = std::min(from + frames, frameCount(pcm, channels));
    int largest = 0;
    for (int64_t f = first; f < end; ++f)
        for (int c = 0; c < channels; ++c)
            largest =
                std::max(largest, std::abs(pcm[f * channels + c] - pcm[(f - 1) * channels + c]));
    return largest;
}

Click clickAt(const Pcm& heard, int64_t at, const Pcm& own, int64_t ownAt, int channels, int rate) {
    Click click;
    const int64_t window = msToFrames(kClickWindowMs, rate);
    const int64_t baseline = msToFrames(kClickBaselineMs, rate);
    click.step = largestStep(heard, channels, at, window);
    // The baseline stops at the frame before ownAt, so where both signals are the recording, the
    // step of the cut itself cannot raise it.
    click.ownStep = largestStep(own, channels, ownAt - baseline, baseline);
    if (click.ownStep > 0) click.ratio = static_cast<double>(click.step) / click.ownStep;
    return click;
}

Click clickAtEnd(const Pcm& heard, int64_t lastSound, int channels, int rate) {
    // The window ends with the step into the first silent frame.
    const int64_t at = lastSound + 2 - msToFrames(kClickWindowMs, rate);
    // At 44100 Hz the window is 882 frames: lastSound 5000 gives at = 4120, so it covers 4120 to
    // 5001, and the baseline 1915 to 4119.
    return clickAt(heard, at, heard, at, channels, rate);
}

Fade fadeAfter(const Pcm& heard, int64_t from, const Pcm& reference, int64_t referenceAt,
               int channels, int tolerance, int64_t minSilentFrames) {
    Fade fade;
    if (from < 0 || referenceAt < 0) return fade;
    const int64_t frames =
        std::min(frameCount(heard, channels) - from, frameCount(reference, channels) - referenceAt);
    for (int64_t i = 0; i < frames; ++i) {
        if (!followsReference(heard, from + i, reference, referenceAt + i, channels, tolerance)) {
            fade.firstAttenuated = from + i;
            break;
        }
    }
    // Searching only from the first deviation keeps silence that belongs to the reference itself,
    // before that point, from passing as the end.
    if (fade.firstAttenuated >= 0)
        fade.silence = silentRunStart(heard, channels, fade.firstAttenuated, minSilentFrames);
    return fade;
}

int64_t fullLevelFrom(const Pcm& heard, int64_t firstSound, const Pcm& reference,
                      int64_t referenceAt, int channels, int tolerance, int64_t frames,
                      int64_t searchFrames) {
    if (firstSound < 0 || referenceAt < 0) return -1;
    const int64_t available = std::min(frameCount(heard, channels) - firstSound,
                                       frameCount(reference, channels) - referenceAt);
    int64_t run = 0;
    // The extra `frames` let a run that begins as late as offset searchFrames still complete.
    for (int64_t i = 0; i < available && i < searchFrames + frames; ++i) {
        if (!followsReference(heard, firstSound + i, reference, referenceAt + i, channels,
                              tolerance)) {
            run = 0;
            continue;
        }
        // Steps back from the run's last frame to its first: firstSound 1000, frames 100 and a
        // match from offset 441 complete at i = 540 and return 1441.
        if (++run == frames) return firstSound + i - frames + 1;
    }
    return -1;
}

Gap measureGap(const Pcm& heard, const Pcm& reference, int channels, int rate, int64_t from,
               int64_t referenceAt, int64_t searchFrames, int64_t minSilentFrames) {
    Gap gap;
    constexpr int64_t kWindow = 2048;
    const int64_t margin = msToFrames(kGapMarginMs, rate);
    const int64_t silence = silentRunStart(heard, channels, from, minSilentFrames);
    if (silence < 0) return gap;
    gap.lastBefore = lastSoundFrame(heard, channels, silence);
    gap.firstAfter = firstSoundFrame(heard, channels, silence);
    if (gap.lastBefore < 0 || gap.firstAfter < 0) return gap;

    const int64_t beforeAt = gap.lastBefore - margin - kWindow;
    const int64_t afterAt = gap.firstAfter + margin;
    // The window must lie wholly after `from`, the one point where recording and reference are
    // known to correspond.
    if (beforeAt < from) return gap;
    const Match before = alignOnReference(heard, reference, channels, beforeAt,
                                          referenceAt + (beforeAt - from), searchFrames, kWindow);
    if (!before.found) return gap;
    // With lastBefore 10000 at 44100 Hz, beforeAt is 7070; if that matches reference frame 5000,
    // the next one due is 5000 + 2930 + 1 = 7931.
    gap.referenceNext = before.referenceFrame + (gap.lastBefore - beforeAt) + 1;
    const Match after = alignOnReference(heard, reference, channels, afterAt,
                                         gap.referenceNext + margin, searchFrames, kWindow);
    if (!after.found) return gap;
    gap.referenceResumed = after.referenceFrame - margin;
    gap.correlationBefore = before.correlation;
    gap.correlationAfter = after.correlation;
    gap.skipMs = framesToMs(gap.referenceResumed - gap.referenceNext, rate);
    // Set last: an early return can leave the edges filled in, so callers must check found before
    // reading the rest.
    gap.found = true;
    return gap;
}
