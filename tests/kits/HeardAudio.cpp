/*
 * Places recorded sound on a reference's timeline and checks that a stretch of it matches.
 * locateHeard() finds the outer frames of the sound and aligns one window at each end;
 * unbrokenMismatch() compares a whole run and puts any shortfall into words.
 */
#include "tests/kits/HeardAudio.h"

#include <algorithm>
#include <sstream>

std::string HeardStretch::describe() const {
    std::ostringstream out;
    out << "heard frames " << firstFrame << ".." << lastFrame << " = reference " << startMs << ".."
        << endMs << " ms (correlation " << startCorrelation << ", " << endCorrelation << ")";
    return out.str();
}

HeardStretch locateHeard(const Pcm& recording, const Pcm& reference, double expectedStartMs,
                         double searchMs, int64_t from) {
    HeardStretch h;
    h.firstFrame = firstSoundFrame(recording, kChannels, from);
    h.lastFrame = lastSoundFrame(recording, kChannels);
    // Without sound, or with too little for a window, `found` stays false, but the frames found so
    // far are returned.
    if (h.firstFrame < 0 || h.lastFrame - h.firstFrame < kHeardWindowFrames) return h;
    const int64_t search = msToFrames(searchMs, kRate);
    const Match start =
        alignOnReference(recording, reference, kChannels, h.firstFrame,
                         msToFrames(expectedStartMs, kRate), search, kHeardWindowFrames);
    // The last window before the sound stops, where it ends on the reference.
    const int64_t at = h.lastFrame + 1 - kHeardWindowFrames;
    // The end is expected as far from the start on the reference as in the recording. With sound
    // in frames 1000..50000, the last window begins at 47953, so it is sought around the start's
    // reference frame plus 46953.
    const Match end =
        alignOnReference(recording, reference, kChannels, at,
                         start.referenceFrame + (at - h.firstFrame), search, kHeardWindowFrames);
    h.found = start.found && end.found;
    h.startFrame = start.referenceFrame;
    h.startMs = framesToMs(start.referenceFrame, kRate);
    // The match gives the window's first frame; adding its length gives the time just after the
    // last sound.
    h.endMs = framesToMs(end.referenceFrame + kHeardWindowFrames, kRate);
    h.startCorrelation = start.correlation;
    h.endCorrelation = end.correlation;
    return h;
}

std::string unbrokenMismatch(const Pcm& recording, int64_t at, const Pcm& reference,
                             int64_t referenceAt, int64_t frames) {
    const Difference d = compare(recording, at, reference, referenceAt, frames, kChannels);
    std::ostringstream out;
    if (d.frames < frames)
        out << "only " << d.frames << " of " << frames << " frames to compare";
    else if (d.correlation < 0.999)
        out << "correlation " << d.correlation << " (largest difference " << d.maxAbs << ")";
    return out.str();
}
