#pragma once

// Decodes a file ahead of its consumer on a thread of its own, so that whoever takes the
// frames (the audio thread, under the lock the GUI thread shares) never waits on the file's
// disk reads or on the decoding itself.
//
//   DecodeAhead ahead(std::move(decoder), 2 * rate, [&] { /* frames or the end arrived */ });
//   ahead.restartAt(frame);               // at once; the worker seeks
//   size_t got = ahead.take(out, frames);  // never blocks; 0: nothing yet, or atEnd()
//
// Threads: the worker owns the decoder from construction on. restartAt(), take() and atEnd()
// may be called from any thread, one at a time. `readable` runs on the worker, with nothing of
// this class locked, after a take() that came up short has frames (or the end) to find; it
// may take its consumer's locks. The worker sleeps while the queue is more than half full:
// nothing wakes while playback is paused.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/decode/Decoder.h"

class DecodeAhead {
public:
    DecodeAhead(std::unique_ptr<Decoder> decoder, size_t capacityFrames,
                std::function<void()> readable);
    // Joins the worker: `readable` is not running and is not called after this returns. Never
    // destroy it while holding a lock that `readable` takes.
    ~DecodeAhead();
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Drops what is queued; the frames taken next are the decoder's from `frame` on.
    void restartAt(int64_t frame);
    // Up to `frames` frames into `out`. Fewer only when the worker has not decoded more yet
    // (`readable` follows) or at the end.
    size_t take(int16_t* out, size_t frames);
    // Every frame up to the decoder's end since the last restart has been taken.
    bool atEnd() const;

private:
    void work();
    // Locked. Appends `frames` frames from `from`; the caller made sure they fit.
    void push(const int16_t* from, size_t frames);

    std::unique_ptr<Decoder> m_decoder;
    const size_t m_channels;
    const size_t m_capacityFrames;
    const std::function<void()> m_readable;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<int16_t> m_ring;  // m_capacityFrames frames
    size_t m_headFrame = 0;       // the oldest queued frame
    size_t m_queuedFrames = 0;
    bool m_restart = false;  // a restart waits for the worker
    int64_t m_restartFrame = 0;
    uint64_t m_generation = 0;  // counts restarts: a decode begun before one is dropped
    bool m_decoderEnded = false;
    bool m_takerWaits = false;  // a take() came up short since the last `readable`
    bool m_stop = false;
    std::thread m_worker;  // last: starts once everything above is ready
};
