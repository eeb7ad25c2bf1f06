#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/decode/Decoder.h"

// Reads from the decoder's current position to its end (or `maxFrames`) in odd-sized
// chunks, so chunk boundaries never line up with MPEG frames or ADPCM blocks.
std::vector<int16_t> readToEnd(Decoder& decoder, int64_t maxFrames = INT64_MAX);

struct SampleDiff {
    int maxAbs = 0;         // largest |decoded - reference| over the compared samples
    int64_t differing = 0;  // samples that are not identical
};

// Compares decoded samples with reference[offset, offset + decoded.size()).
SampleDiff compareWithReference(const std::vector<int16_t>& decoded,
                                const std::vector<int16_t>& reference, size_t offset = 0);
