#pragma once

// RAII owners for the libpulse handles used by the PulseAudio output.
// Every handle except the mainloop itself must be released with the mainloop lock held
// (or with the mainloop thread stopped): libpulse is not thread-safe otherwise.

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

struct PulseMainloopDeleter {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
using PulseMainloopPtr = std::unique_ptr<pa_threaded_mainloop, PulseMainloopDeleter>;

// Detaches our callbacks first, so nothing of ours is called once the owner lets go.
struct PulseContextDeleter {
    void operator()(pa_context* c) const {
        pa_context_set_state_callback(c, nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) pa_context_disconnect(c);
        pa_context_unref(c);
    }
};
using PulseContextPtr = std::unique_ptr<pa_context, PulseContextDeleter>;

struct PulseStreamDeleter {
    void operator()(pa_stream* s) const {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_write_callback(s, nullptr, nullptr);
        pa_stream_set_started_callback(s, nullptr, nullptr);
        pa_stream_set_latency_update_callback(s, nullptr, nullptr);
        pa_stream_set_underflow_callback(s, nullptr, nullptr);
        pa_stream_set_overflow_callback(s, nullptr, nullptr);
        pa_stream_set_moved_callback(s, nullptr, nullptr);
        pa_stream_set_suspended_callback(s, nullptr, nullptr);
        pa_stream_set_buffer_attr_callback(s, nullptr, nullptr);
        pa_stream_set_event_callback(s, nullptr, nullptr);
        const pa_context* c = pa_stream_get_context(s);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && c &&
            pa_context_get_state(const_cast<pa_context*>(c)) == PA_CONTEXT_READY)
            pa_stream_disconnect(s);
        pa_stream_unref(s);
    }
};
using PulseStreamPtr = std::unique_ptr<pa_stream, PulseStreamDeleter>;

// Cancelling guarantees that the operation's callback is never called afterwards.
struct PulseOperationDeleter {
    void operator()(pa_operation* o) const {
        if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) pa_operation_cancel(o);
        pa_operation_unref(o);
    }
};
using PulseOperationPtr = std::unique_ptr<pa_operation, PulseOperationDeleter>;

// For a request whose answer nobody waits for (cork, trigger, a volume change): the
// operation runs to its end on its own, and it has no callback of ours that could outlive us.
inline void pulseFireAndForget(pa_operation* o) {
    if (o) pa_operation_unref(o);
}

struct PulseTimeEventDeleter {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* e) const { api->time_free(e); }
};
using PulseTimeEventPtr = std::unique_ptr<pa_time_event, PulseTimeEventDeleter>;

// Holds the threaded mainloop's lock for a scope. Never used on the mainloop thread itself
// (its callbacks already run with the lock held).
// The lock is recursive, but a wait releases one level only: a wait under a nested lock
// would sleep holding the lock, and nothing could ever wake it. depth() lets the wait refuse.
class PulseLock {
public:
    explicit PulseLock(pa_threaded_mainloop* m) : m_mainloop(m) {
        pa_threaded_mainloop_lock(m);
        ++s_depth;
    }
    ~PulseLock() {
        --s_depth;
        pa_threaded_mainloop_unlock(m_mainloop);
    }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

    // How many PulseLocks this thread holds.
    static int depth() { return s_depth; }

private:
    pa_threaded_mainloop* m_mainloop;
    static inline thread_local int s_depth = 0;
};

// "<what>: <libpulse's own text>" for the last error on `c`.
inline std::string pulseError(const std::string& what, const pa_context* c) {
    const int code = c ? pa_context_errno(const_cast<pa_context*>(c)) : PA_ERR_UNKNOWN;
    return what + ": " + pa_strerror(code);
}
