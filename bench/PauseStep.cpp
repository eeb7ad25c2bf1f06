// kelto-bench-pause-step RECORDING.raw: the click a player makes at a pause, from a recording
// of the sink's monitor (s16le stereo 44.1 kHz) in which a steady sine plays and then pauses
// into digital silence. Prints the click ratio (TransitionMeter: the largest step of the last
// 20 ms up to the silence over the sine's own largest step in the 50 ms before); exits 1 with
// a reason when the recording does not show such a pause.

#include <cstdio>

#include "bench/RawPcm.h"
#include "tests/kits/TransitionMeter.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelto-bench-pause-step RECORDING.raw\n");
        return 2;
    }
    const Pcm rec = readRawPcm(argv[1]);
    const int64_t first = firstSoundFrame(rec, kBenchChannels);
    const int64_t last = lastSoundFrame(rec, kBenchChannels);
    const int64_t frames = static_cast<int64_t>(rec.size()) / kBenchChannels;
    if (first < 0) {
        std::printf("nothing was heard\n");
        return 1;
    }
    // A pause heard as such: a stretch of sound long enough for the baseline, then silence
    // to the end of the recording.
    if (last - first < msToFrames(200, kBenchRate)) {
        std::printf("only %.0f ms were heard\n", framesToMs(last - first, kBenchRate));
        return 1;
    }
    if (frames - last < msToFrames(100, kBenchRate)) {
        std::printf("still sounding %.0f ms before the recording ended\n",
                    framesToMs(frames - last, kBenchRate));
        return 1;
    }
    const Click c = clickAtEnd(rec, last, kBenchChannels, kBenchRate);
    if (c.ownStep == 0) {
        std::printf("no signal before the pause\n");
        return 1;
    }
    std::printf("%.2f\n", c.ratio);
    return 0;
}
