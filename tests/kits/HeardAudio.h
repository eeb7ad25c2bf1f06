#pragma once

// Where a recording of the test sink's monitor lies on a fixture's timeline: which reference
// frame the first and the last sound heard were.

#include <cstdint>
#include <string>

#include "tests/kits/SignalMatch.h"

constexpr int kRate = 44100;
constexpr int kChannels = 2;
// What locateHeard() correlates at each end of the sound.
constexpr int64_t kHeardWindowFrames = 2048;

struct HeardStretch {
    bool found = false;
    int64_t firstFrame = -1;  // recording frames of the first and last sound
    int64_t lastFrame = -1;
    int64_t startFrame = -1;  // the reference frame heard at firstFrame
    double startMs = 0;       // the same as a time
    double endMs = 0;         // the reference time just after the last sound: where it stopped
    double startCorrelation = 0;
    double endCorrelation = 0;
    std::string describe() const;
};

// Aligns the sound in `recording[from...]` on `reference`: its start is searched within
// `searchMs` of `expectedStartMs`, its end near where an unbroken run from that start would be.
HeardStretch locateHeard(const Pcm& recording, const Pcm& reference, double expectedStartMs,
                         double searchMs, int64_t from = 0);

// The recording from `at` matches the reference from `referenceAt` for `frames` frames with
// a correlation of at least 0.999 (the same audio, unbroken): an empty string, else why not.
std::string unbrokenMismatch(const Pcm& recording, int64_t at, const Pcm& reference,
                             int64_t referenceAt, int64_t frames);
