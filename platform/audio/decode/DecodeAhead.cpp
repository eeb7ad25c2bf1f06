/*
 * Runs a decoder on a worker thread that fills a ring of frames, while take() empties it from the
 * other end. The mutex guards the ring and the flags but is released around seeks, decoding and
 * the callback, so take() waits for none of them. restartAt() empties the ring at once and leaves
 * the seek to the worker; the generation count tells the worker that a chunk decoded meanwhile is
 * stale.
 */
#include "platform/audio/decode/DecodeAhead.h"

#include <algorithm>
#include <cstring>

namespace {
// One decode call: about 90 ms at 44.1 kHz, so a restart waits little for the one under way.
constexpr size_t kChunkFrames = 4096;
}  // namespace

// The capacity is at least two chunks because the worker resumes at half full but decodes only
// when a whole chunk fits: of 8192 frames, half leaves exactly the 4096 needed.
DecodeAhead::DecodeAhead(std::unique_ptr<Decoder> decoder, size_t capacityFrames,
                         std::function<void()> readable)
    : m_decoder(std::move(decoder)),
      m_channels(static_cast<size_t>(std::max(m_decoder->channels(), 1))),
      m_capacityFrames(std::max(capacityFrames, 2 * kChunkFrames)),
      m_readable(std::move(readable)),
      m_ring(m_capacityFrames * m_channels),
      m_worker([this] { work(); }) {}

DecodeAhead::~DecodeAhead() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, or the worker could test it, miss the notification and then sleep
        // for good. A decode under way is finished first.
        m_stop = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void DecodeAhead::restartAt(int64_t frame) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Several restarts before the worker wakes collapse into one seek, to the last frame
        // given.
        m_restart = true;
        m_restartFrame = frame;
        ++m_generation;
        m_headFrame = 0;
        m_queuedFrames = 0;
        m_decoderEnded = false;
    }
    m_wake.notify_one();
}

size_t DecodeAhead::take(int16_t* out, size_t frames) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t got = std::min(frames, m_queuedFrames);
    size_t done = 0;
    while (done < got) {
        // Copies in up to two runs where the ring wraps: with capacity 8192, head 8000 and 500
        // frames to take, 192 come from the end and 308 from the start.
        const size_t run = std::min(got - done, m_capacityFrames - m_headFrame);
        std::memcpy(out + done * m_channels, m_ring.data() + m_headFrame * m_channels,
                    run * m_channels * sizeof(int16_t));
        m_headFrame = (m_headFrame + run) % m_capacityFrames;
        done += run;
    }
    const size_t before = m_queuedFrames;
    m_queuedFrames -= got;
    if (got < frames && !m_decoderEnded) m_takerWaits = true;
    // Refill only once half is gone: the worker wakes a few times per capacity, not per take.
    const bool refill = before > m_capacityFrames / 2 && m_queuedFrames <= m_capacityFrames / 2;
    lock.unlock();
    if (refill) m_wake.notify_one();
    return got;
}

bool DecodeAhead::atEnd() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoderEnded && m_queuedFrames == 0;
}

void DecodeAhead::push(const int16_t* from, size_t frames) {
    size_t tail = (m_headFrame + m_queuedFrames) % m_capacityFrames;
    size_t done = 0;
    while (done < frames) {
        const size_t run = std::min(frames - done, m_capacityFrames - tail);
        std::memcpy(m_ring.data() + tail * m_channels, from + done * m_channels,
                    run * m_channels * sizeof(int16_t));
        tail = (tail + run) % m_capacityFrames;
        done += run;
    }
    m_queuedFrames += frames;
}

void DecodeAhead::work() {
    std::vector<int16_t> chunk(kChunkFrames * m_channels);
    bool filling = true;  // below the refill mark, until full
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // `filling` lets the worker decode chunk after chunk from half full until less than one
        // chunk is free, then rest until half is gone. After the decoder's end only a restart or
        // stop wakes it.
        m_wake.wait(lock, [&] {
            if (m_stop || m_restart) return true;
            if (m_decoderEnded) return false;
            if (m_queuedFrames <= m_capacityFrames / 2) filling = true;
            return filling && m_capacityFrames - m_queuedFrames >= kChunkFrames;
        });
        if (m_stop) return;
        if (m_restart) {
            m_restart = false;
            const int64_t frame = m_restartFrame;
            filling = true;
            lock.unlock();
            m_decoder->seekFrame(frame);
            lock.lock();
            // Back to the wait, which sees at once a restart or stop that arrived during the seek.
            continue;
        }
        const uint64_t generation = m_generation;
        lock.unlock();
        const size_t got = m_decoder->read(chunk.data(), kChunkFrames);
        lock.lock();
        if (generation != m_generation) continue;  // restarted meanwhile: a seek follows
        if (got == 0)
            m_decoderEnded = true;
        else
            push(chunk.data(), got);
        if (m_capacityFrames - m_queuedFrames < kChunkFrames) filling = false;
        if (m_takerWaits) {
            // Cleared before unlocking, so that a take() coming up short during the callback sets
            // it again and gets its own call.
            m_takerWaits = false;
            lock.unlock();
            m_readable();
            lock.lock();
        }
    }
}
