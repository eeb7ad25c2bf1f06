#pragma once

// Measures what a listener hears where sound starts or ends (a play, a pause, a close): the
// click, how long after the command the sound fades and falls silent, and what a hold and
// its release skip or repeat. Pure functions over a recording (PulseCapture) and the
// reference decode; positions are in frames, as in SignalMatch.h.
//
//   // The end of the sound after a pause at recording frame `cmd` (capture.frameAt(t)), with
//   // recording frame `from` (before it) showing reference frame `refFrom`:
//   Fade f = fadeAfter(rec, from, ref, refFrom, 2, 64, msToFrames(1, 44100));
//   Click c = clickAt(rec, f.firstAttenuated, rec, f.firstAttenuated, 2, 44100);  // c.ratio
//   double fadeMs = framesToMs(f.firstAttenuated - cmd, 44100);
//   // A pause and its resume, or a close and the reopen at the position it reported:
//   Gap g = measureGap(rec, ref, 2, 44100, from, refFrom);  // g.skipMs: > 0 skipped, < 0 repeated

#include <cstdint>

#include "tests/kits/SignalMatch.h"

// The click figure looks this far past a transition, and compares it with this much of the
// signal before it.
constexpr double kClickWindowMs = 20;
constexpr double kClickBaselineMs = 50;
// A ratio up to this is no click: a 10 ms fade of a 200 Hz sine stays near 1.1.
constexpr double kNoClickRatio = 1.5;

// The largest |x[i] - x[i-1]| of any channel over frames [from, from + frames), the step into
// `from` included; 0 where the range holds no step.
int largestStep(const Pcm& pcm, int channels, int64_t from, int64_t frames);

struct Click {
    int step = 0;      // the largest step heard within kClickWindowMs from the transition
    int ownStep = 0;   // the signal's own largest step over kClickBaselineMs before it
    double ratio = 0;  // step / ownStep (0 when the signal has no steps of its own)
};

// The click at recording frame `at` of `heard` (a cut makes its step there or soon after):
// against the largest step of `own` over the kClickBaselineMs before frame `ownAt`. `own` is
// the recording itself where it sounded before the transition (an end), or the reference at
// the place the sound comes from (a start, with silence before it).
Click clickAt(const Pcm& heard, int64_t at, const Pcm& own, int64_t ownAt, int channels, int rate);

// The click where the sound ends at frame `lastSound` (then silence), with no reference: the
// kClickWindowMs up to and including the step into the silence, against the kClickBaselineMs of
// the recording before that. For a steady signal such as a sine.
Click clickAtEnd(const Pcm& heard, int64_t lastSound, int channels, int rate);

struct Fade {
    int64_t firstAttenuated = -1;  // first frame off the reference by more than the tolerance
    int64_t silence = -1;          // start of the first run of digital silence from then on
};

// How the sound ends after recording frame `from`, which shows reference frame `referenceAt`
// (the recording follows the reference sample by sample until then): the first frame that
// differs from the reference by more than `tolerance` in any channel (a cut: the first zero;
// a fade: where its gain has fallen measurably), and where at least `minSilentFrames` of
// digital silence begin. -1 where none is found.
Fade fadeAfter(const Pcm& heard, int64_t from, const Pcm& reference, int64_t referenceAt,
               int channels, int tolerance, int64_t minSilentFrames);

// How the sound starts at recording frame `firstSound` (silence before it), which shows
// reference frame `referenceAt`: the first frame from which `frames` frames follow the
// reference within `tolerance`, i.e. where a fade-in has reached the full level; -1 if none
// within `searchFrames`.
int64_t fullLevelFrom(const Pcm& heard, int64_t firstSound, const Pcm& reference,
                      int64_t referenceAt, int channels, int tolerance, int64_t frames,
                      int64_t searchFrames);

struct Gap {
    bool found = false;
    int64_t lastBefore = -1;        // the last frame that sounds before the gap
    int64_t firstAfter = -1;        // the first that sounds after it
    int64_t referenceNext = -1;     // the reference frame after the last one heard before the gap
    int64_t referenceResumed = -1;  // the reference frame heard at firstAfter
    double skipMs = 0;              // referenceResumed - referenceNext: > 0 skipped, < 0 repeated
    double correlationBefore = 0, correlationAfter = 0;  // of the two located stretches
};

// Skip or repeat across the first silent gap of at least `minSilentFrames` after recording
// frame `from`, which shows reference frame `referenceAt` (within `searchFrames`). The stretch
// before the gap and the stretch after it are each located on the reference by correlation
// (alignOnReference), kGapMarginMs away from the gap's edges so that fades there do not
// count; the edges are then placed by counting frames from those stretches. Needs a signal
// that never repeats itself (noise; a sine is ambiguous by its period).
constexpr double kGapMarginMs = 20;
Gap measureGap(const Pcm& heard, const Pcm& reference, int channels, int rate, int64_t from,
               int64_t referenceAt, int64_t searchFrames = 22050, int64_t minSilentFrames = 441);
