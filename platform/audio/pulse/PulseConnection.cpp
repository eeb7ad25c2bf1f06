/*
 * Runs a libpulse mainloop thread with one context on it and reports its fate to the registered
 * clients. connect() only starts the attempt: when the context is ready, onContextState() asks for
 * the server's kind, and onServerInfo() then ends the deadline and tells the clients. A failure
 * the context reports, or a call to abandon(), reaches them through loseContext(). The callbacks
 * run on the mainloop thread with its lock held; wait() lets another thread sleep until they bring
 * about what it needs.
 */
#include "platform/audio/pulse/PulseConnection.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "generated/Identity.h"
#include "platform/audio/pulse/PulseProperties.h"

// Lock rules: see PulseConnection.h. The instance pointer below is GUI-thread only.

namespace {
constexpr int kConnectTimeoutMs = 5000;
constexpr const char* kApplicationName = KELTO_APP_TITLE;
}  // namespace

std::shared_ptr<PulseConnection> PulseConnection::instance() {
    // Weak, so the connection ends with its last owner and the next call makes a new one.
    static std::weak_ptr<PulseConnection> shared;
    std::shared_ptr<PulseConnection> connection = shared.lock();
    if (!connection) {
        connection.reset(new PulseConnection);
        shared = connection;
    }
    return connection;
}

PulseConnection::PulseConnection() : m_mainloop(pa_threaded_mainloop_new()) {
    if (!m_mainloop) return;
    pa_threaded_mainloop_set_name(m_mainloop.get(), "kelto-pulse");
    // A loop that did not start is dropped, so a null mainloop is the one sign of failure
    // connect() has to test.
    if (pa_threaded_mainloop_start(m_mainloop.get()) < 0) m_mainloop.reset();
}

PulseConnection::~PulseConnection() {
    if (!m_mainloop) return;
    {
        // The thread still runs here, so the context may be released only under the lock.
        PulseLock lock(m_mainloop.get());
        m_context.reset();
    }
    // Outside the lock: stopping waits for the thread to finish, and the thread needs the lock to
    // get there.
    pa_threaded_mainloop_stop(m_mainloop.get());
}

pa_mainloop_api* PulseConnection::api() const {
    return m_mainloop ? pa_threaded_mainloop_get_api(m_mainloop.get()) : nullptr;
}

pa_context* PulseConnection::readyContext() const {
    // READY comes before the answer about the server's kind. Until both are in, callers get null.
    if (m_context && m_serverKnown && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY)
        return m_context.get();
    return nullptr;
}

bool PulseConnection::connect() {
    if (!m_mainloop) {
        m_lastFailure = "Cannot start the sound thread";
        return false;
    }
    // A context still connecting counts as good, so a repeated call leaves the attempt and its
    // deadline running. A failed one is replaced below.
    if (m_context && PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get()))) return true;

    m_connectDeadline.reset();
    m_contextWasReady = false;
    m_serverKnown = false;
    m_serverRewinds = false;
    m_context.reset(
        pa_context_new_with_proplist(api(), kApplicationName, applicationProperties().get()));
    if (!m_context) {
        m_lastFailure = "Cannot connect to the sound server: out of memory";
        return false;
    }
    // Set before connecting, so that no change of state is missed.
    pa_context_set_state_callback(m_context.get(), &PulseConnection::onContextState, this);
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get()))) {
        // A missing socket is refused inside the call: say so at once.
        m_lastFailure = pulseError("Cannot connect to the sound server", m_context.get());
        // Dropped only now, since the error text above is taken from it.
        m_context.reset();
        return false;
    }
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(kConnectTimeoutMs) * PA_USEC_PER_MSEC);
    // Covers the server's answer as well as the handshake: reaching READY does not clear it,
    // onServerInfo() does.
    m_connectDeadline =
        PulseTimeEventPtr(api()->time_new(api(), &when, &PulseConnection::onConnectDeadline, this),
                          PulseTimeEventDeleter{api()});
    return true;
}

// The caller holds the lock exactly once. pa_threaded_mainloop_wait() gives up one level of it;
// with a second level held the mainloop thread could not run, and neither the event nor the timer
// would come. Where asserts are compiled out, such a call returns the present state without
// waiting.
bool PulseConnection::wait(const std::function<bool()>& done, int timeoutMs) {
    assert(PulseLock::depth() == 1 && "a wait under a nested mainloop lock never ends");
    if (PulseLock::depth() != 1) return done();
    struct Deadline {
        pa_threaded_mainloop* mainloop;
        bool passed = false;
    } deadline{m_mainloop.get()};
    auto onDeadline = [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* d = static_cast<Deadline*>(data);
        d->passed = true;
        pa_threaded_mainloop_signal(d->mainloop, 0);
    };
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeoutMs) * PA_USEC_PER_MSEC);
    // Declared after the deadline it points to, so it is destroyed first and cannot fire into a
    // dead stack frame.
    PulseTimeEventPtr timer(api()->time_new(api(), &when, onDeadline, &deadline),
                            PulseTimeEventDeleter{api()});
    // A signal may be meant for something else, so both conditions are tested again after each
    // wake.
    while (!done() && !deadline.passed) {
        // A failed context will not bring the result, so the rest of the timeout is not sat out.
        if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get()))) break;
        pa_threaded_mainloop_wait(m_mainloop.get());
    }
    // Asked once more, so a result that arrived together with the deadline still counts.
    return done();
}

// With 0 the signalling thread does not wait for the woken one to acknowledge.
void PulseConnection::wake() { pa_threaded_mainloop_signal(m_mainloop.get(), 0); }

void PulseConnection::addClient(PulseConnectionClient* client) { m_clients.push_back(client); }

void PulseConnection::removeClient(PulseConnectionClient* client) {
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

void PulseConnection::abandon(const std::string& reason) {
    if (!m_context) return;
    m_connectDeadline.reset();
    if (!m_contextWasReady)
        m_lastFailure = "Cannot connect to the sound server: it does not answer";
    // Clients hear of the loss while the context still exists; it is released after that. If it
    // never became ready, they get the connect failure instead of the caller's reason.
    loseContext(m_contextWasReady ? reason : m_lastFailure, true);
    m_context.reset();
    wake();
}

void PulseConnection::onConnectDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                        void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    connection->abandon("The sound server does not respond");
}

void PulseConnection::onContextState(pa_context* c, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    // A context that is no longer the current one must not change the state kept for its
    // successor.
    if (c != connection->m_context.get()) return;
    if (state == PA_CONTEXT_READY) {
        connection->m_contextWasReady = true;
        // The server tells us when a mixer changes one of our streams: no polling.
        pa_context_set_subscribe_callback(c, &PulseConnection::onSubscription, connection);
        pulseFireAndForget(
            pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
        // The streams' buffering depends on the server's kind: learnt before the first stream.
        pulseFireAndForget(
            pa_context_get_server_info(c, &PulseConnection::onServerInfo, connection));
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // The attempt is over, so the deadline must not abandon it again. The failed context stays
        // in place until connect() replaces it.
        connection->m_connectDeadline.reset();
        // Streams are still READY here (libpulse terminates them right after this callback),
        // so the devices can still read their clocks for the position reached.
        if (connection->m_contextWasReady) {
            connection->loseContext(pulseError("The connection to the sound server was lost", c),
                                    false);
        } else {
            connection->m_lastFailure = pulseError("Cannot connect to the sound server", c);
            connection->loseContext(connection->m_lastFailure, false);
        }
    }
    // Each change of state wakes wait(), which then tests its condition and the context again.
    connection->wake();
}

void PulseConnection::onSubscription(pa_context* c, pa_subscription_event_type_t type,
                                     uint32_t index, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (c != connection->m_context.get() ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    // Loops over a copy, so a client that adds or removes itself during the call does not
    // invalidate the iteration.
    const std::vector<PulseConnectionClient*> clients = connection->m_clients;
    for (PulseConnectionClient* client : clients) client->sinkInputChanged(index);
}

void PulseConnection::onServerInfo(pa_context* c, const pa_server_info* info, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (c != connection->m_context.get()) return;
    // pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)".
    connection->m_serverRewinds =
        info && info->server_name && !std::strstr(info->server_name, "PipeWire");
    // Set even when no info came: the server then counts as one that does not rewind, and the
    // connection is usable. It must precede the calls below, as readyContext() returns null until
    // it is set.
    connection->m_serverKnown = true;
    connection->m_connectDeadline.reset();
    const std::vector<PulseConnectionClient*> clients = connection->m_clients;
    for (PulseConnectionClient* client : clients) client->connectionReady();
    connection->wake();
}

// serverHung is true when abandon() gave up on the server, false when the context itself reported
// the failure.
void PulseConnection::loseContext(const std::string& reason, bool serverHung) {
    const std::vector<PulseConnectionClient*> clients = m_clients;
    for (PulseConnectionClient* client : clients) client->connectionLost(reason, serverHung);
}
