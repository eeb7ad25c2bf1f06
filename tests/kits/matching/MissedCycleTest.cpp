// What counts as a missed cycle of the sound server's graph in a recording, and so earns a
// recording check one more recording: a block of digital silence in place of ours, with the
// rest bit-exact and in its place. Anything else our own playback could have done does not.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "tests/kits/SignalMatch.h"

namespace {
constexpr int kChannels = 2;
constexpr int64_t kLead = 3000;   // the monitor's silence before the first sound
constexpr int64_t kSpan = 16384;  // frames compared
constexpr int64_t kRefAt = 1234;  // where in the reference the recording starts

// Noise: no two stretches alike, so any shift shows.
Pcm noise(int64_t frames, uint32_t seed) {
    Pcm pcm(static_cast<size_t>(frames * kChannels));
    for (int16_t& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>((seed >> 16) % 20001) - 10000;
    }
    return pcm;
}

const Pcm& reference() {
    static const Pcm pcm = noise(kRefAt + kSpan + 4096, 1);
    return pcm;
}

// What the monitor heard when all went well: silence, then the reference from kRefAt.
Pcm heard() {
    Pcm rec(static_cast<size_t>(kLead * kChannels), 0);
    rec.insert(rec.end(), reference().begin() + kRefAt * kChannels, reference().end());
    return rec;
}

void zero(Pcm& rec, int64_t from, int64_t frames) {
    std::fill_n(rec.begin() + (kLead + from) * kChannels, frames * kChannels, int16_t{0});
}

struct Case {
    const char* name;
    std::function<void(Pcm&)> change;
    bool missedCycle;
    int64_t at = -1;  // where the stretch is found, when it is
    int64_t frames = 0;
};

TEST(MissedCycle, OnlyABlockOfSilenceWithEverythingAroundItInPlaceCounts) {
    const Case cases[] = {
        {"a zeroed 256-frame block", [](Pcm& r) { zero(r, 5000, 256); }, true, 5000, 256},
        {"a zeroed 1024-frame block", [](Pcm& r) { zero(r, 9000, 1024); }, true, 9000, 1024},
        {"two blocks in a row", [](Pcm& r) { zero(r, 100, 2048); }, true, 100, 2048},
        {"bit-exact: nothing failed", [](Pcm&) {}, false},
        {"longer than two blocks", [](Pcm& r) { zero(r, 100, 2049); }, false},
        {"two stretches apart",
         [](Pcm& r) {
             zero(r, 1000, 256);
             zero(r, 1500, 256);
         },
         false},
        {"a block replaced by other sound",
         [](Pcm& r) {
             const Pcm other = noise(512, 7);
             std::copy(other.begin(), other.end(), r.begin() + (kLead + 6000) * kChannels);
         },
         false},
        {"shifted by one frame", [](Pcm& r) { r.erase(r.begin(), r.begin() + kChannels); }, false},
        {"shifted, with a zeroed block",
         [](Pcm& r) {
             r.erase(r.begin(), r.begin() + kChannels);
             zero(r, 5000, 256);
         },
         false},
        {"silence inserted, the rest late",
         [](Pcm& r) { r.insert(r.begin() + (kLead + 5000) * kChannels, 1024 * kChannels, 0); },
         false},
        {"a block skipped, the rest early",
         [](Pcm& r) {
             const auto at = r.begin() + (kLead + 5000) * kChannels;
             r.erase(at, at + 1024 * kChannels);
         },
         false},
        {"the sound stops before the end", [](Pcm& r) { zero(r, kSpan - 1024, 1024); }, false},
        {"the sound starts late", [](Pcm& r) { zero(r, 0, 1024); }, false},
        {"truncated", [](Pcm& r) { r.resize((kLead + kSpan - 1) * kChannels); }, false},
        {"a different signal",
         [](Pcm& r) {
             const Pcm other = noise(kSpan, 9);
             std::copy(other.begin(), other.end(), r.begin() + kLead * kChannels);
             zero(r, 5000, 256);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pcm rec = heard();
        c.change(rec);
        const MissedCycle m = findMissedCycle(rec, kLead, reference(), kRefAt, kSpan, kChannels);
        EXPECT_EQ(m.found, c.missedCycle);
        if (c.missedCycle) {
            EXPECT_EQ(m.at, c.at);
            EXPECT_EQ(m.frames, c.frames);
        }
    }
}

// The reference is silent at the edges of the block: the stretch found is where the sound was
// replaced, and the silence around it still matches.
TEST(MissedCycle, ABlockOverQuietReferenceIsFoundWhereItDiffers) {
    Pcm ref = reference();
    std::fill_n(ref.begin() + (kRefAt + 5000) * kChannels, 100 * kChannels, int16_t{0});
    Pcm rec(static_cast<size_t>(kLead * kChannels), 0);
    rec.insert(rec.end(), ref.begin() + kRefAt * kChannels, ref.end());
    zero(rec, 5000, 1024);
    const MissedCycle m = findMissedCycle(rec, kLead, ref, kRefAt, kSpan, kChannels);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.at, 5100);
    EXPECT_EQ(m.frames, 924);
}

TEST(MissedCycleReplay, RecordsOnceMoreAfterAMissedCycleAndNeverTwice) {
    Pcm glitched = heard();
    zero(glitched, 5000, 1024);
    Pcm shifted = heard();
    shifted.erase(shifted.begin(), shifted.begin() + kChannels);

    // A missed cycle in the first recording: one more, whatever the second shows.
    MissedCycleReplay replay;
    ASSERT_TRUE(replay.next());
    EXPECT_TRUE(replay.again(glitched, kLead, reference(), kRefAt, kSpan, kChannels));
    ASSERT_TRUE(replay.next());
    EXPECT_FALSE(replay.again(glitched, kLead, reference(), kRefAt, kSpan, kChannels));
    EXPECT_FALSE(replay.next());

    // Any other failure: none.
    MissedCycleReplay other;
    ASSERT_TRUE(other.next());
    EXPECT_FALSE(other.again(shifted, kLead, reference(), kRefAt, kSpan, kChannels));
    EXPECT_FALSE(other.next());

    // A recording that matches: none.
    MissedCycleReplay clean;
    ASSERT_TRUE(clean.next());
    EXPECT_FALSE(clean.again(heard(), kLead, reference(), kRefAt, kSpan, kChannels));
    EXPECT_FALSE(clean.next());
}
}  // namespace
