#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "player/SavedPlace.h"

// Writes checkpoints of the resume state on a thread of its own, so a slow disk (a sync that
// takes seconds) never holds up the window. The latest place handed over wins: one not yet
// started is replaced by the next, never queued behind it. One write at a time, each whole
// (saveResumeState). A failed write is dropped silently; the next one tries again.
//
// The thread starts with the first write and then sleeps until there is one to do.
// Threads: see the top of CheckpointWriter.cpp.
class CheckpointWriter {
public:
    using Save = std::function<void(const SavedPlace&)>;

    // `save` runs on the writer's thread; the resume store unless a test watches the writes.
    explicit CheckpointWriter(Save save = nullptr);
    // Drops a pending write and waits for the one being written.
    ~CheckpointWriter();

    CheckpointWriter(const CheckpointWriter&) = delete;
    CheckpointWriter& operator=(const CheckpointWriter&) = delete;

    // Hands `place` over and returns at once.
    void write(SavedPlace place);

    // Before a save of the caller's own: drops a pending write and waits for the one being
    // written, so the caller's save comes last. Writes handed over afterwards go on as before.
    void dropPendingAndWait();

    // Waits until everything handed over is written, for a reader who must see the last one.
    void waitUntilWritten();

private:
    void run();

    const Save m_save;
    std::mutex m_mutex;
    std::condition_variable m_work;  // a pending write, or the end
    std::condition_variable m_idle;  // a write done
    std::optional<SavedPlace> m_pending;
    bool m_writing = false;
    bool m_ending = false;
    std::thread m_thread;
};
