#pragma once

// Compares a recording (PulseCapture) with a reference decode (readReference()). Both are
// interleaved signed 16-bit PCM with the same channel count; positions are in frames.
//
//   int64_t heard = firstSoundFrame(rec, 2);                        // skip the leading zeros
//   Match m = alignOnReference(rec, ref, 2, heard, expectedRefFrame, 44100 / 2);
//   // m.referenceFrame lines up with recording frame `heard`:
//   //   start error = framesToMs(m.referenceFrame - expectedRefFrame, 44100)
//   Difference d = compare(rec, heard, ref, m.referenceFrame, frames, 2);  // d.maxAbs == 0:
//   bit-exact double db = levelDb(rec, 2, from, frames) - levelDb(ref, 2, refFrom, frames);  //
//   gain

#include <cstdint>
#include <vector>

using Pcm = std::vector<int16_t>;

// First frame at or after `from` with any sample's magnitude above `threshold`; -1 if none.
int64_t firstSoundFrame(const Pcm& pcm, int channels, int64_t from = 0, int threshold = 0);
// Last such frame before `before` (-1: the end); -1 if none.
int64_t lastSoundFrame(const Pcm& pcm, int channels, int64_t before = -1, int threshold = 0);
// Start of the first run of at least `minFrames` all-zero frames at or after `from`; -1 if none
// (e.g. the silence of a pause).
int64_t silentRunStart(const Pcm& pcm, int channels, int64_t from, int64_t minFrames);

struct Match {
    bool found = false;
    int64_t referenceFrame = 0;  // the reference frame that recording frame `at` shows
    double correlation = 0;      // normalised cross-correlation, 1 = the same waveform
};

// Finds which reference frame recording frame `at` shows: cross-correlates `windowFrames`
// recorded frames from `at` with the reference at every offset within `searchFrames` of
// `expectedFrame`. Works on resampled or scaled audio too (the correlation is normalised).
Match alignOnReference(const Pcm& recording, const Pcm& reference, int channels, int64_t at,
                       int64_t expectedFrame, int64_t searchFrames, int64_t windowFrames = 2048);

struct Difference {
    int64_t frames = 0;          // frames compared (fewer where either signal ends)
    int maxAbs = 0;              // largest sample difference
    int64_t firstMismatch = -1;  // first frame of the stretch off by more than the tolerance
    double correlation = 0;      // normalised cross-correlation of the stretch
};

// Compares `frames` frames of recording[at...] with reference[referenceAt...], sample by sample.
Difference compare(const Pcm& recording, int64_t at, const Pcm& reference, int64_t referenceAt,
                   int64_t frames, int channels, int tolerance = 0);

// A bit-exact comparison that failed because the sound server's graph missed a cycle: the
// server put digital silence in place of a block of ours and went on in step. It is that and
// nothing else when, over the whole span (a short recording is a wrong length, never this):
//   - every frame that differs lies in one stretch of at most kMissedCycleMaxFrames, and the
//     recording is all zero throughout that stretch;
//   - the reference sounds in the bit-exact frames both before and after it, so both ends of
//     the recording are proven in their places (a late start, a skip, inserted silence or an
//     early end shifts or cuts what follows, and is not this).
// Two blocks of the suite's 1024-frame PipeWire graph: far below the 100 ms the tests take
// for a pause.
constexpr int64_t kMissedCycleMaxFrames = 2048;

struct MissedCycle {
    bool found = false;
    int64_t at = -1;     // the stretch's first frame, counted from the compared span's start
    int64_t frames = 0;  // from the first to the last frame that differs
};
MissedCycle findMissedCycle(const Pcm& recording, int64_t at, const Pcm& reference,
                            int64_t referenceAt, int64_t frames, int channels);

// Plays a recorded scenario once more when what its first recording shows is a missed cycle,
// and says so on stdout; any other failure, and whatever the second recording shows, stays:
//   for (MissedCycleReplay replay; replay.next();) {
//       ...play, record, align; check positions and lengths (a missed cycle moves neither)...
//       if (replay.again(rec, at, ref, referenceAt, frames, channels)) continue;
//       ...the checks of the samples, which it breaks...
//   }
class MissedCycleReplay {
public:
    // True for the first recording, and once more after again() asked for it.
    bool next();
    // True (record again) only for the first recording, and only if its comparison
    // recording[at...] with reference[referenceAt...] over `frames` failed by a missed cycle.
    bool again(const Pcm& recording, int64_t at, const Pcm& reference, int64_t referenceAt,
               int64_t frames, int channels);

private:
    int m_recordings = 0;
    bool m_again = false;
};

// RMS level of frames [from, from + frames) in dB relative to full scale; -infinity when
// digitally silent.
double levelDb(const Pcm& pcm, int channels, int64_t from, int64_t frames);

inline double framesToMs(int64_t frames, int rate) {
    return static_cast<double>(frames) * 1000.0 / rate;
}
inline int64_t msToFrames(double ms, int rate) { return static_cast<int64_t>(ms * rate / 1000.0); }
