// What a stream holds, as the device rewrites it at a hold and a resume: which file frame each
// stream frame plays, and the samples a fade is made of.

#include <gtest/gtest.h>

#include <vector>

#include "platform/audio/pulse/StreamTimeline.h"

namespace {
constexpr int kChannels = 2;

// `frames` stereo frames whose samples say their own index (left) and its negative (right).
std::vector<int16_t> counting(int64_t first, int64_t frames) {
    std::vector<int16_t> out;
    for (int64_t f = first; f < first + frames; ++f) {
        out.push_back(static_cast<int16_t>(f));
        out.push_back(static_cast<int16_t>(-f));
    }
    return out;
}

TEST(StreamTimeline, AHoldAndItsResumeMapEveryStreamFrameToTheFileFrameItPlays) {
    // Two writes from file frame 5000 on, then a hold at stream frame 300: a 10-frame fade-out,
    // then 100 frames of silence standing for the first frame it did not play.
    StreamTimeline line(kChannels, 5000, 10000);
    line.appendAudio(counting(0, 250).data(), 250, 5000);
    line.appendAudio(counting(250, 250).data(), 250, 5250);
    EXPECT_EQ(line.end(), 500);
    const int64_t place = line.fileFrameAt(310);
    EXPECT_EQ(place, 5310);
    line.truncate(310);
    line.scale(300, 10, [](int64_t i) { return i < 5 ? 0.5 : 0.0; });
    line.appendSilence(100, place);

    std::vector<int16_t> out(12 * kChannels);
    line.copy(299, 12, out.data());
    EXPECT_EQ(out[0], 299) << "before the fade: as written";
    EXPECT_EQ(out[2], 150) << "the fade's own gain";
    EXPECT_EQ(out[3], -150);
    EXPECT_EQ(out[6 * kChannels], 0);
    EXPECT_EQ(out[11 * kChannels], 0) << "the silence";

    struct Case {
        int64_t streamFrame, fileFrame;
    };
    for (const Case c : {Case{0, 5000}, Case{299, 5299}, Case{305, 5305}, Case{310, 5310},
                         Case{400, 5310}, Case{10'000, 5310}}) {
        EXPECT_EQ(line.fileFrameAt(c.streamFrame), c.fileFrame) << "stream frame " << c.streamFrame;
    }

    // The resume writes over the silence from stream frame 350 on, going on from file frame 9000
    // (a seek): the silence it keeps now stands for the new place, then 20 frames of pad.
    line.truncate(350);
    line.placeSilence(310, 9000);
    line.appendSilence(20, 9000);
    line.appendAudio(counting(9000, 50).data(), 50, 9000);
    for (const Case c : {Case{309, 5309}, Case{320, 9000}, Case{369, 9000}, Case{370, 9000},
                         Case{395, 9025}, Case{420, 9050}}) {
        EXPECT_EQ(line.fileFrameAt(c.streamFrame), c.fileFrame) << "stream frame " << c.streamFrame;
    }
    EXPECT_EQ(line.end(), 420);
}

TEST(StreamTimeline, KeepsOnlyWhatTheServerCanStillHold) {
    StreamTimeline line(kChannels, 0, 300);
    for (int64_t f = 0; f < 1000; f += 100) line.appendAudio(counting(f, 100).data(), 100, f);
    EXPECT_EQ(line.end(), 1000);
    EXPECT_EQ(line.begin(), 700) << "the stretches wholly older than the last 300 frames go";
    EXPECT_EQ(line.fileFrameAt(100), 700) << "before what is kept: the oldest kept";
    EXPECT_EQ(line.fileFrameAt(850), 850);

    // Written over from before what is kept: empty, but still where it was.
    line.truncate(650);
    EXPECT_EQ(line.end(), 650);
    EXPECT_EQ(line.fileFrameAt(650), 700);
    line.appendAudio(counting(0, 10).data(), 10, 42);
    EXPECT_EQ(line.fileFrameAt(655), 47);
}
}  // namespace
