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
    if (pa_threaded_mainloop_start(m_mainloop.get()) < 0) m_mainloop.reset();
}

PulseConnection::~PulseConnection() {
    if (!m_mainloop) return;
    {
        PulseLock lock(m_mainloop.get());
        m_context.reset();
    }
    pa_threaded_mainloop_stop(m_mainloop.get());
}

pa_mainloop_api* PulseConnection::api() const {
    return m_mainloop ? pa_threaded_mainloop_get_api(m_mainloop.get()) : nullptr;
}

pa_context* PulseConnection::readyContext() const {
    if (m_context && pa_context_get_state(m_context.get()) == PA_CONTEXT_READY)
        return m_context.get();
    return nullptr;
}

pa_context* PulseConnection::ensureReady(std::string* error) {
    if (!m_mainloop) {
        if (error) *error = "Cannot start the sound thread";
        return nullptr;
    }
    if (pa_context* ready = readyContext()) return ready;

    // Whatever is left is failed or half-connected: start over with a fresh context, so that
    // a server restarted since (or PULSE_SERVER changed) is found again.
    m_context.reset(
        pa_context_new_with_proplist(api(), kApplicationName, applicationProperties().get()));
    if (!m_context) {
        if (error) *error = "Cannot connect to the sound server: out of memory";
        return nullptr;
    }
    pa_context_set_state_callback(m_context.get(), &PulseConnection::onContextState, this);
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error) *error = pulseError("Cannot connect to the sound server", m_context.get());
        m_context.reset();
        return nullptr;
    }
    pa_context* c = m_context.get();
    const bool settled = wait(
        [this, c] {
            return m_context.get() != c || !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) ||
                   pa_context_get_state(c) == PA_CONTEXT_READY;
        },
        kConnectTimeoutMs);
    if (m_context.get() != c) {
        if (error) *error = "Cannot connect to the sound server: the connection was given up";
        return nullptr;
    }
    if (pa_context_get_state(c) == PA_CONTEXT_READY) {
        // The server tells us when a mixer changes one of our streams: no polling.
        pa_context_set_subscribe_callback(c, &PulseConnection::onSubscription, this);
        if (pa_operation* op =
                pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr))
            pa_operation_unref(op);
        if (askServerKind(c)) return c;
        if (m_context.get() != c) {
            if (error) *error = "Cannot connect to the sound server: the connection was given up";
            return nullptr;
        }
        if (error)
            *error = PA_CONTEXT_IS_GOOD(pa_context_get_state(c))
                         ? std::string("Cannot connect to the sound server: it does not answer")
                         : pulseError("Cannot connect to the sound server", c);
        m_context.reset();
        return nullptr;
    }
    if (error)
        *error = settled ? pulseError("Cannot connect to the sound server", c)
                         : std::string("Cannot connect to the sound server: it does not answer");
    m_context.reset();
    return nullptr;
}

bool PulseConnection::askServerKind(pa_context* c) {
    // The streams' buffering depends on it: asked once per connection, before its first stream.
    m_serverKnown = false;
    m_serverRewinds = false;
    const PulseOperationPtr query(
        pa_context_get_server_info(c, &PulseConnection::onServerInfo, this));
    return query &&
           wait([this, c] { return m_context.get() != c || m_serverKnown; }, kConnectTimeoutMs) &&
           m_context.get() == c;
}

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
    PulseTimeEventPtr timer(api()->time_new(api(), &when, onDeadline, &deadline),
                            PulseTimeEventDeleter{api()});
    while (!done() && !deadline.passed) {
        if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get()))) break;
        pa_threaded_mainloop_wait(m_mainloop.get());
    }
    return done();
}

void PulseConnection::wake() { pa_threaded_mainloop_signal(m_mainloop.get(), 0); }

void PulseConnection::addClient(PulseConnectionClient* client) { m_clients.push_back(client); }

void PulseConnection::removeClient(PulseConnectionClient* client) {
    m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
}

void PulseConnection::abandon(const std::string& reason) {
    if (!m_context) return;
    loseContext(reason, true);
    m_context.reset();
    wake();
}

void PulseConnection::onContextState(pa_context* c, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    // Streams are still READY here (libpulse terminates them right after this callback), so
    // the devices can still read their clocks for the position reached.
    if (!PA_CONTEXT_IS_GOOD(state) && c == connection->m_context.get())
        connection->loseContext(pulseError("The connection to the sound server was lost", c),
                                false);
    connection->wake();
}

void PulseConnection::onSubscription(pa_context* c, pa_subscription_event_type_t type,
                                     uint32_t index, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (c != connection->m_context.get() ||
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE)
        return;
    const std::vector<PulseConnectionClient*> clients = connection->m_clients;
    for (PulseConnectionClient* client : clients) client->sinkInputChanged(index);
}

void PulseConnection::onServerInfo(pa_context* c, const pa_server_info* info, void* self) {
    auto* connection = static_cast<PulseConnection*>(self);
    if (c != connection->m_context.get()) return;
    // pipewire-pulse names itself "PulseAudio (on PipeWire x.y.z)".
    connection->m_serverRewinds =
        info && info->server_name && !std::strstr(info->server_name, "PipeWire");
    connection->m_serverKnown = true;
    connection->wake();
}

void PulseConnection::loseContext(const std::string& reason, bool serverHung) {
    const std::vector<PulseConnectionClient*> clients = m_clients;
    for (PulseConnectionClient* client : clients) client->connectionLost(reason, serverHung);
}
