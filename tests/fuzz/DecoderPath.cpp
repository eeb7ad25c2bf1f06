#include "tests/fuzz/DecoderPath.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/audio/decode/Decoder.h"

namespace {
// Enough to cross several MPEG frames, ADPCM blocks and read calls, little enough to keep
// each input fast.
constexpr int64_t kFrameBudget = 20000;
constexpr size_t kChunkFrames = 1531;  // odd, so chunks never line up with codec blocks

// Reads up to `budget` frames in chunks. Checks each read against what is left before the
// length; when the end is within the budget, that exactly the rest arrives and then nothing.
std::string readChecked(Decoder& decoder, int64_t from, int64_t budget) {
    const int64_t length = decoder.lengthFrames();
    const size_t channels = static_cast<size_t>(decoder.channels());
    std::vector<int16_t> chunk(kChunkFrames * channels);
    int64_t position = from;
    int64_t total = 0;
    while (total < budget) {
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(kChunkFrames), budget - total));
        const size_t got = decoder.read(chunk.data(), want);
        if (got > want) return "read() returned more frames than asked for";
        if (static_cast<int64_t>(got) > length - position)
            return "read() delivered frames beyond lengthFrames()";
        if (got == 0) break;
        position += static_cast<int64_t>(got);
        total += static_cast<int64_t>(got);
    }
    if (length - from <= budget) {
        if (position != length)
            return "read() ended at frame " + std::to_string(position) + " of " +
                   std::to_string(length);
        if (decoder.read(chunk.data(), 1) != 0) return "read() went on after the end";
    }
    return {};
}
}  // namespace

std::string runDecoderPath(const std::string& path) {
    DecoderOpenResult opened = openDecoder(path);
    if (!opened.decoder) {
        return opened.error.empty() ? "a refused file came without a reason" : std::string();
    }
    if (!opened.error.empty()) return "an opened file came with an error";
    Decoder& decoder = *opened.decoder;
    // A length of 0 is a valid file without audio (a WAV without frames).
    if (decoder.sampleRate() <= 0 || decoder.channels() <= 0 || decoder.lengthFrames() < 0)
        return "opened with rate " + std::to_string(decoder.sampleRate()) + ", " +
               std::to_string(decoder.channels()) + " channels, " +
               std::to_string(decoder.lengthFrames()) + " frames";

    if (std::string problem = readChecked(decoder, 0, kFrameBudget); !problem.empty())
        return "from the start: " + problem;
    const int64_t length = decoder.lengthFrames();
    // The places a listener's commands reach: back to the start, the middle, just before
    // the end, the end, and past it (clamped).
    for (const int64_t target : {int64_t{0}, length / 2, length - 1, length, length + 4410}) {
        decoder.seekFrame(target);
        const int64_t from = std::clamp<int64_t>(target, 0, length);
        if (std::string problem = readChecked(decoder, from, kFrameBudget / 4); !problem.empty())
            return "after a seek to " + std::to_string(target) + ": " + problem;
    }
    return {};
}
