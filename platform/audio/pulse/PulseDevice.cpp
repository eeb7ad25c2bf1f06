#include "platform/audio/pulse/PulseDevice.h"

#include <algorithm>
#include <cmath>

// Threads and locks:
// - Three threads touch a device: the GUI thread (every public method), the PulseAudio
//   mainloop thread (every on*() callback, the watchdog tick, the copying in fill()) and the
//   decode thread of m_decoded (framesDecoded(), which takes the lock like a command).
// - The mainloop lock guards all of the device's state and every libpulse call. Public
//   methods take it (PulseLock) for their whole body; callbacks run with it held already and
//   never take it. The lock is recursive, but a public method that waits must never run under
//   another one's lock: a wait releases one level only (see PulseConnection).
// - Nothing blocks under the lock: the decoder reads the file on its own thread, with only
//   DecodeAhead's own short lock shared. The one wait is open()'s, on the GUI thread, which
//   releases the lock while sleeping and ends by kOpenWaitMs at the latest.
// - Commands never wait on the server: a stream is asked for, and a play starts it when the
//   server says it is ready; a server that never does is the watchdog's (armed while playing).
// - Reports leave through m_reports, queued to the GUI thread, never inline.
// - Every pending pa_operation with a callback of ours is in m_stream.operations and is
//   cancelled with its stream, so no callback ever reaches a stream or a device that is gone;
//   the others are released at once (pulseFireAndForget).
// - PulseConnection::abandon() calls back into the device synchronously, on the calling
//   thread: connectionLost() -> streamLost() -> dropStream() run inside it, from the
//   watchdog (mainloop thread) or from createStream() (GUI thread). After calling it, look
//   at m_stream afresh: the stream may be gone.

namespace {
// The buffer is refilled 150 ms at a time: playback wakes this process about 7 times a
// second, and a server that hangs is known to have played until at most 150 ms after it last
// asked for data. The sink latency asked for is (tlength - 2 * minreq) / 2:
// - PulseAudio takes back what its sink mixed ahead when a stream is corked or its volume
//   changes, so a pause is heard at once whatever the latency: 200 ms lets the sink (and a
//   sound card's interrupts) wake a few times a second, not 40.
// - PipeWire's graph cannot take anything back, and the latency sets its quantum: 25 ms keeps
//   its default of 1024 frames (not 128) while a pause or a volume change is still heard
//   within one quantum.
constexpr pa_usec_t kRewindingSinkLatencyUsec = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kSinkLatencyUsec = 25 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMinRequestUsec = 150 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kWatchdogPeriodUsec = 1000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kHungLimitUsec = 3000 * PA_USEC_PER_MSEC;
// How long open() waits for its stream: a healthy server answers in a few milliseconds (43 ms
// was the worst seen, on two saturated cores); one that has not answered by then may be hung,
// and the window should not wait on it.
constexpr int kOpenWaitMs = 100;
// Decoded ahead: covers a read of the file that stalls for over half of it.
constexpr int64_t kDecodeAheadMs = 2000;
constexpr int kVolumeMax = 1000;

pa_volume_t toPulseVolume(int volume) {
    return static_cast<pa_volume_t>(static_cast<uint64_t>(PA_VOLUME_NORM) *
                                    static_cast<uint64_t>(volume) / kVolumeMax);
}
}  // namespace

std::unique_ptr<PulseDevice> PulseDevice::open(std::shared_ptr<PulseConnection> connection,
                                               const std::string& path, QObject* reportContext,
                                               AudioDeviceListener* listener, std::string& error) {
    DecoderOpenResult opened = openDecoder(path);
    if (!opened.decoder) {
        error = opened.error;
        return nullptr;
    }
    if (!connection->mainloop()) {
        error = "Cannot start the sound thread";
        return nullptr;
    }
    std::unique_ptr<PulseDevice> device(
        new PulseDevice(std::move(connection), std::move(opened.decoder), reportContext, listener));
    device->m_mediaProperties = mediaProperties(path);
    PulseLock lock(device->m_mainloop);
    PulseDevice* d = device.get();
    if (!d->beginStream(0)) {
        error = d->m_failure;
        return nullptr;
    }
    // The stream, and the volume the server gave it (it may restore one), or a failure.
    d->m_connection->wait(
        [d] { return !d->m_stream.wanted || (d->m_stream.ready() && d->m_volumeKnown); },
        kOpenWaitMs);
    if (!d->m_stream.wanted) {
        error = d->m_failure;
        return nullptr;
    }
    d->m_opened = true;
    return device;
}

PulseDevice::PulseDevice(std::shared_ptr<PulseConnection> connection,
                         std::unique_ptr<Decoder> decoder, QObject* reportContext,
                         AudioDeviceListener* listener)
    : m_connection(std::move(connection)),
      m_mainloop(m_connection->mainloop()),
      m_rate(decoder->sampleRate()),
      m_channels(decoder->channels()),
      m_lengthFrames(decoder->lengthFrames()),
      m_decoded(std::make_unique<DecodeAhead>(std::move(decoder),
                                              static_cast<size_t>(kDecodeAheadMs * m_rate / 1000),
                                              [this] { framesDecoded(); })),
      m_frameBytes(sizeof(int16_t) * static_cast<size_t>(m_channels)),
      m_reports(id(), m_mainloop, reportContext, listener),
      m_watchdog(
          m_connection->api(), kWatchdogPeriodUsec, kHungLimitUsec, [this] { requestTiming(); },
          [this] { m_connection->abandon("The sound server does not respond"); }) {
    PulseLock lock(m_mainloop);
    m_connection->addClient(this);
}

PulseDevice::~PulseDevice() {
    {
        PulseLock lock(m_mainloop);
        m_reports.close();
        m_connection->removeClient(this);
        m_watchdog.disarm();
        dropStream();
    }
    // Its callback may be waiting for the lock just released; it finds no stream.
    m_decoded.reset();
}

// ---- GUI-thread commands -------------------------------------------------------------------

int64_t PulseDevice::lengthMs() const { return frameToMs(m_lengthFrames); }

int64_t PulseDevice::positionMs() const {
    PulseLock lock(m_mainloop);
    return frameToMs(currentFrame());
}

DeviceState PulseDevice::state() const {
    PulseLock lock(m_mainloop);
    return m_state;
}

bool PulseDevice::play(std::optional<int64_t> fromMs) {
    PulseLock lock(m_mainloop);
    if (fromMs && *fromMs > lengthMs()) return false;
    if (!fromMs && m_state == DeviceState::Playing) return true;
    m_reports.newEpoch();

    if (m_state == DeviceState::Playing) m_positionFrame = currentFrame();
    const int64_t target = fromMs ? msToFrame(std::max<int64_t>(*fromMs, 0)) : m_positionFrame;
    const bool reuse = m_stream.wanted && (fromMs ? m_stream.fresh && m_stream.startFrame == target
                                                  : m_stream.continues);
    if (!reuse && !beginStream(target)) {
        m_state = DeviceState::Stopped;
        m_watchdog.disarm();
        return false;
    }
    startPlaying();
    return true;
}

void PulseDevice::pause() {
    PulseLock lock(m_mainloop);
    if (m_state != DeviceState::Playing) return;
    m_reports.newEpoch();
    m_positionFrame = currentFrame();
    cork();
    m_state = DeviceState::Paused;
}

bool PulseDevice::resume() {
    PulseLock lock(m_mainloop);
    if (m_state != DeviceState::Paused) return false;
    m_reports.newEpoch();
    if (!m_stream.wanted || !m_stream.continues) {
        // The server went away while we were paused: reconnect and go on from here.
        if (!beginStream(m_positionFrame)) return false;
    }
    startPlaying();
    return true;
}

void PulseDevice::stop() {
    PulseLock lock(m_mainloop);
    m_reports.newEpoch();
    if (m_state == DeviceState::Playing) m_positionFrame = currentFrame();
    if (m_state != DeviceState::Stopped) cork();
    m_state = DeviceState::Stopped;
}

void PulseDevice::seek(int64_t ms) {
    PulseLock lock(m_mainloop);
    m_reports.newEpoch();
    if (m_state != DeviceState::Stopped) cork();
    m_state = DeviceState::Stopped;
    m_positionFrame = msToFrame(std::clamp<int64_t>(ms, 0, lengthMs()));
    m_stream.continues = false;
}

void PulseDevice::setVolume(int volume) {
    PulseLock lock(m_mainloop);
    m_volume = std::clamp(volume, 0, kVolumeMax);
    m_volumeKnown = true;
    ++m_volumeSets;
    applyVolume();
}

void PulseDevice::applyVolume() {
    pa_context* context = m_connection->readyContext();
    if (!m_stream.handle || !context ||
        pa_stream_get_state(m_stream.handle.get()) != PA_STREAM_READY)
        return;
    pa_cvolume cv;
    pa_cvolume_set(&cv, static_cast<unsigned>(m_channels), toPulseVolume(m_volume));
    pulseFireAndForget(pa_context_set_sink_input_volume(
        context, pa_stream_get_index(m_stream.handle.get()), &cv, nullptr, nullptr));
}

int PulseDevice::volume() const {
    PulseLock lock(m_mainloop);
    return m_volume;
}

int64_t PulseDevice::underflows() const {
    PulseLock lock(m_mainloop);
    return m_underflows;
}

// ---- Locked helpers ---------------------------------------------------------------------------

bool PulseDevice::beginStream(int64_t frame) {
    const int64_t before = m_positionFrame;
    dropStream();
    m_stream.wanted = true;
    m_stream.startFrame = std::min(frame, m_lengthFrames);
    m_stream.fresh = true;
    m_stream.continues = true;
    m_positionFrame = m_stream.startFrame;
    m_activityFrame = m_stream.startFrame;
    m_decoded->restartAt(m_stream.startFrame);
    pa_context* context = m_connection->readyContext();
    if (context ? createStream(context) : m_connection->connect()) return true;
    if (!context) m_failure = m_connection->lastFailure();
    dropStream();
    m_positionFrame = before;  // refused: nothing moved
    return false;
}

void PulseDevice::connectionReady() {
    if (m_stream.wanted && !m_stream.handle && !createStream(m_connection->readyContext()))
        streamLost(m_failure, false);
}

bool PulseDevice::createStream(pa_context* context) {
    const pa_sample_spec format{PA_SAMPLE_S16LE, static_cast<uint32_t>(m_rate),
                                static_cast<uint8_t>(std::clamp(m_channels, 0, 255))};
    if (m_channels < 1 || m_channels > static_cast<int>(PA_CHANNELS_MAX) ||
        !pa_sample_spec_valid(&format)) {
        m_failure = "The sound server cannot play " + std::to_string(m_channels) + " channels at " +
                    std::to_string(m_rate) + " Hz";
        return false;
    }
    pa_channel_map map;
    pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_DEFAULT);
    m_stream.handle.reset(
        pa_stream_new_with_proplist(context, "Playback", &format, &map, m_mediaProperties.get()));
    if (!m_stream.handle) {
        m_failure = pulseError("Cannot create the playback stream", context);
        return false;
    }
    pa_stream* s = m_stream.handle.get();
    pa_stream_set_state_callback(s, &PulseDevice::onStreamState, this);
    pa_stream_set_write_callback(s, &PulseDevice::onWrite, this);
    pa_stream_set_started_callback(s, &PulseDevice::onStarted, this);
    pa_stream_set_latency_update_callback(s, &PulseDevice::onLatencyUpdate, this);
    pa_stream_set_underflow_callback(s, &PulseDevice::onUnderflow, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    const pa_usec_t sinkLatency =
        m_connection->serverRewinds() ? kRewindingSinkLatencyUsec : kSinkLatencyUsec;
    attr.tlength =
        static_cast<uint32_t>(pa_usec_to_bytes(2 * kMinRequestUsec + 2 * sinkLatency, &format));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pa_usec_to_bytes(kMinRequestUsec, &format));
    attr.fragsize = static_cast<uint32_t>(-1);
    // No PA_STREAM_AUTO_TIMING_UPDATE: libpulse's own timer keeps polling the server every
    // 1.5 s even while corked (and restarts at 10 ms after every cork), so a paused player
    // would wake. We ask for timing updates ourselves while playing (requestTiming()).
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING |
                                       PA_STREAM_ADJUST_LATENCY | PA_STREAM_NOT_MONOTONIC);
    pa_cvolume cv;
    if (m_volumeKnown) pa_cvolume_set(&cv, format.channels, toPulseVolume(m_volume));
    if (pa_stream_connect_playback(s, nullptr, &attr, flags, m_volumeKnown ? &cv : nullptr,
                                   nullptr) < 0) {
        m_failure = pulseError("Cannot create the playback stream", context);
        return false;
    }
    return true;
}

void PulseDevice::streamReady() {
    // pipewire-pulse ignores the volume given at connect and lets its session manager restore
    // the last one it stored, which may be older than the player's: say it once more, ahead of
    // the uncork on the same connection. Only a volume the player set: what a fresh
    // pipewire-pulse first reports of a new stream is 0, not yet its own.
    if (m_volumeKnown && m_volumeSets > 0) applyVolume();
    // What the server gave the new stream (it may restore a volume).
    readVolume();
    if (m_state == DeviceState::Playing) uncork();
}

void PulseDevice::readVolume() {
    pa_context* context = m_connection->readyContext();
    if (!m_stream.handle || !context) return;
    m_volumeSetsAtRead = m_volumeSets;
    track(pa_context_get_sink_input_info(context, pa_stream_get_index(m_stream.handle.get()),
                                         &PulseDevice::onSinkInputInfo, this));
}

void PulseDevice::sinkInputChanged(uint32_t index) {
    pa_stream* s = m_stream.handle.get();
    if (s && pa_stream_get_state(s) == PA_STREAM_READY && pa_stream_get_index(s) == index)
        readVolume();
}

void PulseDevice::dropStream() {
    // The operations first, as before the stream: cancelled, none of their callbacks runs.
    m_stream.operations.clear();
    m_stream = Stream{};
}

void PulseDevice::startPlaying() {
    m_state = DeviceState::Playing;
    m_activityFrame = m_positionFrame;
    // Also while the stream is on its way: a server that never makes it ready is hung.
    m_watchdog.arm();
    if (m_stream.ready()) uncork();
}

void PulseDevice::uncork() {
    pulseFireAndForget(pa_stream_cork(m_stream.handle.get(), 0, nullptr, nullptr));
    m_stream.fresh = false;
    // Corking invalidated libpulse's read index; until this update completes the clock
    // reads as unknown and the position stays where it was.
    if (m_stream.clockValid) requestTiming();
    if (m_stream.drained())
        finishAtEnd();
    else
        startDrainIfDue();
}

void PulseDevice::cork() {
    m_watchdog.disarm();
    // A stream on its way stays corked: it was created so.
    if (!m_stream.ready()) return;
    pulseFireAndForget(pa_stream_cork(m_stream.handle.get(), 1, nullptr, nullptr));
}

void PulseDevice::fill(size_t bytes) {
    pa_stream* s = m_stream.handle.get();
    while (!m_stream.decoderEnded() && bytes >= m_frameBytes) {
        void* data = nullptr;
        size_t size = bytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
        const size_t frames = std::min(size, bytes) / m_frameBytes;
        if (frames == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        const size_t got = m_decoded->take(static_cast<int16_t*>(data), frames);
        if (got == 0) {
            pa_stream_cancel_write(s);
            // Else nothing is decoded yet: framesDecoded() comes back.
            if (m_decoded->atEnd()) m_stream.ending = Ending::Written;
            break;
        }
        pa_stream_write(s, data, got * m_frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
        m_stream.writtenFrames += static_cast<int64_t>(got);
        bytes -= got * m_frameBytes;
    }
    startDrainIfDue();
}

void PulseDevice::framesDecoded() {
    PulseLock lock(m_mainloop);
    if (!m_stream.ready()) return;  // a new stream asks for its frames when it is ready
    const size_t writable = pa_stream_writable_size(m_stream.handle.get());
    if (writable != static_cast<size_t>(-1) && writable > 0) fill(writable);
}

void PulseDevice::startDrainIfDue() {
    // Draining a corked stream never completes: only drain while playing; uncork() calls
    // this again.
    if (!m_stream.handle || m_state != DeviceState::Playing || !m_stream.drainDue()) return;
    m_stream.ending = Ending::Draining;
    // The server holds back a stream until its prebuffer is full; a short tail never fills it.
    pulseFireAndForget(pa_stream_trigger(m_stream.handle.get(), nullptr, nullptr));
    track(pa_stream_drain(m_stream.handle.get(), &PulseDevice::onDrained, this));
}

void PulseDevice::finishAtEnd() {
    m_state = DeviceState::Stopped;
    m_positionFrame = m_lengthFrames;
    m_watchdog.disarm();
    // The drained stream has nothing left to give; the next play starts a new one.
    dropStream();
    m_reports.postEnded();
}

void PulseDevice::requestTiming() {
    if (m_stream.handle)
        track(pa_stream_update_timing_info(m_stream.handle.get(), &PulseDevice::onTimingUpdated,
                                           this));
}

void PulseDevice::track(pa_operation* operation) {
    if (!operation) return;
    std::erase_if(m_stream.operations, [](const PulseOperationPtr& op) {
        return pa_operation_get_state(op.get()) != PA_OPERATION_RUNNING;
    });
    m_stream.operations.emplace_back(operation);
}

void PulseDevice::noteActivity() {
    m_watchdog.noteActivity();
    if (m_state == DeviceState::Playing) m_activityFrame = currentFrame();
}

int64_t PulseDevice::currentFrame() const {
    if (m_state != DeviceState::Playing || !m_stream.clockValid || !m_stream.handle)
        return m_positionFrame;
    pa_usec_t usec = 0;
    if (pa_stream_get_time(m_stream.handle.get(), &usec) < 0) return m_positionFrame;
    const auto played =
        static_cast<int64_t>(usec * static_cast<pa_usec_t>(m_rate) / PA_USEC_PER_SEC);
    return std::min(m_stream.startFrame + std::min(played, m_stream.writtenFrames), m_lengthFrames);
}

int64_t PulseDevice::msToFrame(int64_t ms) const {
    return std::min(ms * m_rate / 1000, m_lengthFrames);
}

// Rounded up, so that msToFrame(frameToMs(msToFrame(ms))) == msToFrame(ms) for every ms.
int64_t PulseDevice::frameToMs(int64_t frame) const { return (frame * 1000 + m_rate - 1) / m_rate; }

// ---- Faults -----------------------------------------------------------------------------------

void PulseDevice::connectionLost(const std::string& reason, bool serverHung) {
    streamLost(reason, serverHung);
}

void PulseDevice::streamLost(const std::string& reason, bool serverHung) {
    if (!m_stream.wanted) return;
    m_failure = reason;
    int64_t reached = m_positionFrame;
    if (m_state == DeviceState::Playing) {
        // A hung server stopped playing soon after it last spoke, while the interpolated
        // clock ran on; a dead one played until now.
        reached = serverHung ? m_activityFrame : currentFrame();
    }
    dropStream();
    if (m_state != DeviceState::Playing) return;  // paused/stopped: resume or play reconnects
    m_watchdog.disarm();
    m_state = DeviceState::Stopped;
    m_positionFrame = reached;
    m_reports.postFailed(reason);
}

// ---- libpulse callbacks (mainloop thread, lock held) ------------------------------------------

void PulseDevice::onStreamState(pa_stream* s, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (device->m_stream.handle.get() != s) return;
    if (state == PA_STREAM_READY) {
        device->m_stream.wasReady = true;
        device->streamReady();
    } else if (!PA_STREAM_IS_GOOD(state) && state != PA_STREAM_UNCONNECTED) {
        device->streamLost(
            pulseError(device->m_stream.wasReady ? "The sound server ended the playback"
                                                 : "Cannot create the playback stream",
                       pa_stream_get_context(s)),
            false);
    }
    device->m_connection->wake();
}

void PulseDevice::onWrite(pa_stream*, size_t bytes, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    device->noteActivity();
    device->fill(bytes);
}

void PulseDevice::onStarted(pa_stream*, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    device->noteActivity();
    // The clock is trusted only once the server has told us how far it got since the start.
    device->track(pa_stream_update_timing_info(device->m_stream.handle.get(),
                                               &PulseDevice::onStartTimingUpdated, self));
}

void PulseDevice::onStartTimingUpdated(pa_stream*, int success, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    if (success) device->m_stream.clockValid = true;
    device->noteActivity();
}

void PulseDevice::onTimingUpdated(pa_stream*, int, void* self) {
    static_cast<PulseDevice*>(self)->noteActivity();
}

void PulseDevice::onLatencyUpdate(pa_stream*, void* self) {
    static_cast<PulseDevice*>(self)->noteActivity();
}

void PulseDevice::onDrained(pa_stream*, int success, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    device->noteActivity();
    if (!success) return;
    device->m_stream.ending = Ending::Drained;
    // Completed just as we were paused or stopped: the end is reported when playing resumes.
    if (device->m_state == DeviceState::Playing) device->finishAtEnd();
}

void PulseDevice::onSinkInputInfo(pa_context*, const pa_sink_input_info* info, int eol,
                                  void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    // A reading asked for before the player's own last change would undo it on the bar; the
    // server's event for that change brings a fresh one.
    if (info && device->m_volumeSetsAtRead == device->m_volumeSets) {
        const double avg = pa_cvolume_avg(&info->volume);
        const int volume = std::clamp(
            static_cast<int>(std::lround(avg * kVolumeMax / PA_VOLUME_NORM)), 0, kVolumeMax);
        // The first reading is open()'s own, unless open() stopped waiting for it.
        const bool changed =
            (device->m_volumeKnown || device->m_opened) && volume != device->m_volume;
        device->m_volume = volume;
        device->m_volumeKnown = true;
        if (changed) device->m_reports.postVolumeChanged();
    }
    if (eol || !info) device->m_connection->wake();
}

void PulseDevice::onUnderflow(pa_stream*, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    // The end of the file drains the buffer on purpose; anything else is a dropout.
    if (device->m_state == DeviceState::Playing && !device->m_stream.decoderEnded())
        ++device->m_underflows;
}
