#include "player/CheckpointWriter.h"

#include "player/ResumeState.h"

// Threads and locks:
// - The owner's thread (the GUI thread) calls every public method, the constructor and the
//   destructor; only it starts and joins m_thread.
// - The writer's thread runs run() and nothing else; it alone calls m_save, outside the lock.
// - m_mutex guards m_pending, m_writing and m_ending. Nobody holds it while a write runs, so
//   write() never waits for the disk; dropPendingAndWait(), waitUntilWritten() and the
//   destructor wait for at most the write in flight (and waitUntilWritten() for the one
//   pending).
// - The writer's thread sleeps on m_work while there is nothing to write: no timer, no
//   polling. Nothing thrown by a write leaves the thread.

CheckpointWriter::CheckpointWriter(Save save)
    : m_save(save ? std::move(save) : Save(saveResumeState)) {}

CheckpointWriter::~CheckpointWriter() {
    {
        const std::lock_guard lock(m_mutex);
        m_pending.reset();
        m_ending = true;
    }
    m_work.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

void CheckpointWriter::write(SavedPlace place) {
    {
        const std::lock_guard lock(m_mutex);
        m_pending = std::move(place);
        // Started here rather than in the constructor: a start-up's restore alone needs none.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
    }
    m_work.notify_one();
}

void CheckpointWriter::dropPendingAndWait() {
    std::unique_lock lock(m_mutex);
    m_pending.reset();
    m_idle.wait(lock, [this] { return !m_writing; });
}

void CheckpointWriter::waitUntilWritten() {
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_writing && !m_pending; });
}

void CheckpointWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_pending || m_ending; });
        if (m_ending) return;
        const SavedPlace place = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        try {
            m_save(place);
        } catch (...) {
            // Nobody asked for this write: no box over the music. The next one tries again.
        }
        lock.lock();
        m_writing = false;
        m_idle.notify_all();
    }
}
