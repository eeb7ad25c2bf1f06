/*
 * Pulls interleaved 16-bit samples out of a decoder and measures how far they lie from a
 * reference.
 */
#include "tests/kits/DecodeKit.h"

#include <algorithm>
#include <cstdlib>

std::vector<int16_t> readToEnd(Decoder& decoder, int64_t maxFrames) {
    constexpr size_t kChunkFrames = 4093;
    const size_t channels = static_cast<size_t>(decoder.channels());
    std::vector<int16_t> samples;
    std::vector<int16_t> chunk(kChunkFrames * channels);
    int64_t total = 0;
    while (total < maxFrames) {
        // The limit counts frames, not samples: maxFrames 5000 asks for 4093, then 907.
        const size_t want = static_cast<size_t>(std::min<int64_t>(kChunkFrames, maxFrames - total));
        const size_t got = decoder.read(chunk.data(), want);
        if (got == 0) break;
        samples.insert(samples.end(), chunk.begin(),
                       chunk.begin() + static_cast<ptrdiff_t>(got * channels));
        total += static_cast<int64_t>(got);
    }
    return samples;
}

SampleDiff compareWithReference(const std::vector<int16_t>& decoded,
                                const std::vector<int16_t>& reference, size_t offset) {
    SampleDiff diff;
    // Stops at the shorter side, so a decode that ends early shows no difference here; callers
    // compare the lengths separately.
    for (size_t i = 0; i < decoded.size() && offset + i < reference.size(); ++i) {
        const int d = std::abs(int(decoded[i]) - int(reference[offset + i]));
        diff.maxAbs = std::max(diff.maxAbs, d);
        diff.differing += d != 0;
    }
    return diff;
}
