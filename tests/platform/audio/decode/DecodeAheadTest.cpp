// The decode-ahead queue delivers exactly the decoder's own frames, from any restart, to a
// consumer that takes in odd sizes and waits only for its `readable` call.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/audio/decode/DecodeAhead.h"
#include "platform/audio/decode/Decoder.h"
#include "tests/kits/DecodeKit.h"
#include "tests/kits/Fixtures.h"

namespace {

// What a consumer sees: readable calls counted, so it can sleep until the next one.
class Consumer {
public:
    void readable() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_calls;
        m_wake.notify_all();
    }
    // Takes from `ahead` until `frames` frames or the end; false if a wait for `readable`
    // ran out (the queue left a short take without calling back).
    bool takeUpTo(DecodeAhead& ahead, size_t frames, int channels, std::vector<int16_t>& into) {
        size_t odd = 1237;
        while (into.size() / channels < frames) {
            std::unique_lock<std::mutex> lock(m_mutex);
            const int callsBefore = m_calls;
            lock.unlock();
            const size_t want = std::min(odd, frames - into.size() / channels);
            const size_t old = into.size();
            into.resize(old + want * channels);
            const size_t got = ahead.take(into.data() + old, want);
            into.resize(old + got * channels);
            odd = odd % 3000 + 611;
            if (got == want) continue;
            if (ahead.atEnd()) return true;
            lock.lock();
            if (!m_wake.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return m_calls != callsBefore; }))
                return false;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_calls = 0;
};

std::vector<int16_t> decodeFrom(const char* name, int64_t frame) {
    DecoderOpenResult opened = openDecoder(fixture(name));
    opened.decoder->seekFrame(frame);
    return readToEnd(*opened.decoder);
}

struct AheadCase {
    const char* file;
    int64_t startFrame;
};

class DecodeAheadFrames : public ::testing::TestWithParam<AheadCase> {};

TEST_P(DecodeAheadFrames, AreTheDecodersOwnFromTheStartToTheEnd) {
    const AheadCase c = GetParam();
    DecoderOpenResult opened = openDecoder(fixture(c.file));
    ASSERT_TRUE(opened.decoder) << opened.error;
    const int channels = opened.decoder->channels();
    const int64_t length = opened.decoder->lengthFrames();
    const int64_t start = std::min(c.startFrame, length);
    Consumer consumer;
    // A queue smaller than the file, so it refills many times.
    DecodeAhead ahead(std::move(opened.decoder), 20000, [&] { consumer.readable(); });
    ahead.restartAt(start);
    std::vector<int16_t> taken;
    ASSERT_TRUE(consumer.takeUpTo(ahead, SIZE_MAX, channels, taken));
    EXPECT_TRUE(ahead.atEnd());
    const std::vector<int16_t> expected = decodeFrom(c.file, start);
    ASSERT_EQ(taken.size(), expected.size());
    EXPECT_EQ(compareWithReference(taken, expected).differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeAheadFrames,
                         ::testing::Values(AheadCase{"cbr.mp3", 0}, AheadCase{"vbr.mp3", 54321},
                                           AheadCase{"pcm16.wav", 0},
                                           AheadCase{"pcm16.wav", INT64_MAX}));

// A restart drops what was queued for the old place, even while the worker is decoding it.
TEST(DecodeAhead, ARestartDeliversOnlyTheNewPlace) {
    DecoderOpenResult opened = openDecoder(fixture("cbr.mp3"));
    ASSERT_TRUE(opened.decoder) << opened.error;
    const int channels = opened.decoder->channels();
    Consumer consumer;
    DecodeAhead ahead(std::move(opened.decoder), 30000, [&] { consumer.readable(); });
    for (const int64_t at : {int64_t{0}, int64_t{70000}, int64_t{1000}, int64_t{44100}}) {
        ahead.restartAt(at);
        std::vector<int16_t> taken;
        ASSERT_TRUE(consumer.takeUpTo(ahead, 5000, channels, taken));
        const std::vector<int16_t> expected = decodeFrom("cbr.mp3", at);
        ASSERT_EQ(taken.size(), 5000u * channels) << "from frame " << at;
        EXPECT_EQ(compareWithReference(taken, expected).differing, 0) << "from frame " << at;
        EXPECT_FALSE(ahead.atEnd());
    }
}

}  // namespace
