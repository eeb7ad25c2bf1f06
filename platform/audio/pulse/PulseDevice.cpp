#include "platform/audio/pulse/PulseDevice.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/Fades.h"

// Threads and locks:
// - Three threads touch a device: the GUI thread (every public method), the PulseAudio
//   mainloop thread (every on*() callback, the watchdog tick, the copying in fill()) and the
//   decode thread of m_decoded (framesDecoded(), which takes the lock like a command).
// - The mainloop lock guards all of the device's state and every libpulse call. Public
//   methods take it (PulseLock) for their whole body; callbacks run with it held already and
//   never take it. The lock is recursive, but a public method that waits must never run under
//   another one's lock: a wait releases one level only (see PulseConnection).
// - Nothing blocks under the lock: the decoder reads the file on its own thread, with only
//   DecodeAhead's own short lock shared. The waits are on the GUI thread, release the lock
//   while sleeping, and each ends by its deadline at the latest: open()'s (kOpenWaitMs), a
//   hold's for the read index (kTransitionWaitMs) and the close's for its fade to be heard
//   (kCloseWaitMs).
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
// asked for data. The sink latency asked for is (tlength - 2 * minreq) / 2. A pause is written
// as a fade at the server's read index and is heard once what the server already took has
// played out: on PulseAudio that is the sink's latency (taking it back by a rewind is not
// dependable: a null sink and many cards cannot, and an ALSA sink reaches only part of it),
// on PipeWire the graph's block, whose size the latency sets.
// - PulseAudio: 25 ms, so a pause is heard within about 25 ms.
// - PipeWire: 50 ms, which its graph rounds to a quantum of 2048 frames (at 44.1 or 48 kHz):
//   the server wakes half as often as at the 1024 frames 25 ms gives, and a pause is still
//   heard within one such block.
constexpr pa_usec_t kPulseSinkLatencyUsec = 25 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPipeWireSinkLatencyUsec = 50 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kMinRequestUsec = 150 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kWatchdogPeriodUsec = 1000 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kHungLimitUsec = 3000 * PA_USEC_PER_MSEC;
// How long open() waits for its stream: a healthy server answers in a few milliseconds (43 ms
// was the worst seen, on two saturated cores); one that has not answered by then may be hung,
// and the window should not wait on it.
constexpr int kOpenWaitMs = 100;
// How long a hold waits for the server's read index: a healthy server answers within a
// millisecond; one that does not is hung, and the hold corks where the clock is.
constexpr int kTransitionWaitMs = 50;
// How long a close waits for its fade-out to be heard before the stream goes.
constexpr int kCloseWaitMs = 150;
// Silence a hold writes after its fade-out: more than a PipeWire block, since pipewire-pulse
// never plays the last part of what it holds when that is less than a block.
constexpr pa_usec_t kHoldSilenceUsec = 80 * PA_USEC_PER_MSEC;
// The cork comes this long after the clock passed the fade-out's end: a cork on a sink that
// rewinds takes back whatever it had not played, the fade with it.
constexpr pa_usec_t kCorkMarginUsec = 10 * PA_USEC_PER_MSEC;
// Silence ahead of a resume on a corked stream: a PulseAudio sink that rewinds drops about
// its latency of what follows an uncork, and a close right after the resume (as a close while
// paused does) then never lets sound out. A new stream on PulseAudio starts with the same
// silence: a rewinding sink drops its first 10 ms or so.
constexpr pa_usec_t kResumePadMarginUsec = 5 * PA_USEC_PER_MSEC;
// Decoded ahead: covers a read of the file that stalls for over half of it.
constexpr int64_t kDecodeAheadMs = 2000;
constexpr int kVolumeMax = 1000;

pa_volume_t toPulseVolume(int volume) {
    return static_cast<pa_volume_t>(static_cast<uint64_t>(PA_VOLUME_NORM) *
                                    static_cast<uint64_t>(volume) / kVolumeMax);
}
}  // namespace

std::unique_ptr<PulseDevice> PulseDevice::open(std::shared_ptr<PulseConnection> connection,
                                               const std::string& path, bool fades,
                                               QObject* reportContext,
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
    std::unique_ptr<PulseDevice> device(new PulseDevice(
        std::move(connection), std::move(opened.decoder), fades, reportContext, listener));
    device->m_mediaProperties = mediaProperties(path);
    PulseLock lock(device->m_mainloop);
    PulseDevice* d = device.get();
    if (!d->beginStream(0, false)) {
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
                         std::unique_ptr<Decoder> decoder, bool fades, QObject* reportContext,
                         AudioDeviceListener* listener)
    : m_connection(std::move(connection)),
      m_mainloop(m_connection->mainloop()),
      m_rate(decoder->sampleRate()),
      m_channels(decoder->channels()),
      m_lengthFrames(decoder->lengthFrames()),
      m_fadeOutFrames(fades ? fadeOutFrames(m_rate) : 0),
      m_fadeInFrames(fades ? fadeInFrames(m_rate) : 0),
      m_decoded(std::make_unique<DecodeAhead>(std::move(decoder),
                                              static_cast<size_t>(kDecodeAheadMs * m_rate / 1000),
                                              [this] { framesDecoded(); })),
      m_frameBytes(sizeof(int16_t) * static_cast<size_t>(m_channels)),
      m_reports(id(), m_mainloop, reportContext, listener),
      m_watchdog(
          m_connection->api(), kWatchdogPeriodUsec, kHungLimitUsec, [this] { requestTiming(); },
          [this] { m_connection->abandon("The sound server does not respond"); }),
      m_corkTimer(nullptr, PulseTimeEventDeleter{m_connection->api()}) {
    PulseLock lock(m_mainloop);
    m_connection->addClient(this);
}

PulseDevice::~PulseDevice() {
    {
        PulseLock lock(m_mainloop);
        m_reports.close();
        m_connection->removeClient(this);
        if (m_state == DeviceState::Playing) hold();
        m_state = DeviceState::Stopped;
        // A disconnect would cut the fade: it goes once the hold has corked.
        if (m_stream.ready() && !m_stream.corked && m_stream.flow != Flow::Open)
            m_connection->wait([this] { return !m_stream.wanted || m_stream.corked; },
                               kCloseWaitMs);
        m_watchdog.disarm();
        m_corkTimer.reset();
        dropStream();
    }
    // Its callback may be waiting for the lock just released; it finds no stream.
    m_decoded.reset();
}

// ---- GUI-thread commands -------------------------------------------------------------------

int64_t PulseDevice::lengthMs() const { return frameToMs(m_lengthFrames); }

int64_t PulseDevice::positionMs() const {
    PulseLock lock(m_mainloop);
    const int64_t frame = currentFrame();
    if (frame >= m_lengthFrames) return lengthMs();
    // A place handed on in milliseconds (a close, then the next start) must not skip: the
    // millisecond this frame starts, if it starts one (a seek's own), else the one it lies in.
    const int64_t up = frameToMs(frame);
    return msToFrame(up) == frame ? up : frame * 1000 / m_rate;
}

DeviceState PulseDevice::state() const {
    PulseLock lock(m_mainloop);
    return m_state;
}

bool PulseDevice::play(std::optional<int64_t> fromMs) {
    PulseLock lock(m_mainloop);
    if (fromMs && *fromMs > lengthMs()) return false;
    if (!fromMs && m_state == DeviceState::Playing) return true;
    if (m_state == DeviceState::Playing) hold();
    // After the hold: what the run reported while it waited (its end) is over with it.
    m_reports.newEpoch();
    // Going on from a hold is faded in; a new stream plays the file's own audio (at a start, or
    // after a fault, whose cut is already heard).
    const int64_t target = fromMs ? msToFrame(std::max<int64_t>(*fromMs, 0)) : m_positionFrame;
    if (!playFrom(target, false)) {
        m_state = DeviceState::Stopped;
        m_watchdog.disarm();
        return false;
    }
    return true;
}

void PulseDevice::pause() {
    PulseLock lock(m_mainloop);
    if (m_state != DeviceState::Playing) return;
    m_reports.newEpoch();
    hold();
    // The end (or a fault) may have come while the hold waited.
    if (m_state == DeviceState::Playing) m_state = DeviceState::Paused;
}

bool PulseDevice::resume() {
    PulseLock lock(m_mainloop);
    if (m_state != DeviceState::Paused) return false;
    m_reports.newEpoch();
    // The device stays Paused when refused.
    return playFrom(m_positionFrame, true);
}

void PulseDevice::stop() {
    PulseLock lock(m_mainloop);
    if (m_state == DeviceState::Playing) hold();
    m_reports.newEpoch();
    m_state = DeviceState::Stopped;
}

void PulseDevice::seek(int64_t ms) {
    PulseLock lock(m_mainloop);
    if (m_state == DeviceState::Playing) hold();
    m_reports.newEpoch();
    m_state = DeviceState::Stopped;
    m_positionFrame = msToFrame(std::clamp<int64_t>(ms, 0, lengthMs()));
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

bool PulseDevice::playFrom(int64_t frame, bool fadeIn) {
    Stream& st = m_stream;
    if (st.wanted && st.fresh && st.startFrame == frame) {
        // Nothing of it was heard yet: it starts as it was written (or as it will be).
    } else if (st.ready() && st.flow != Flow::Open) {
        continueAt(frame);
    } else if (!beginStream(frame, fadeIn)) {
        return false;
    }
    startPlaying();
    return true;
}

bool PulseDevice::beginStream(int64_t frame, bool fadeIn) {
    const int64_t before = m_positionFrame;
    dropStream();
    m_stream.wanted = true;
    m_stream.startFrame = std::min(frame, m_lengthFrames);
    m_stream.timeline = std::make_unique<StreamTimeline>(m_channels, m_stream.startFrame,
                                                         static_cast<int64_t>(m_rate));
    m_stream.nextFileFrame = m_stream.startFrame;
    m_stream.fadeInLength = fadeIn ? m_fadeInFrames : 0;
    m_stream.fresh = true;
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
    if (m_connection->serverRewinds())
        m_stream.leadFrames = usecToFrames(kPulseSinkLatencyUsec + kResumePadMarginUsec);
    pa_stream* s = m_stream.handle.get();
    pa_stream_set_state_callback(s, &PulseDevice::onStreamState, this);
    pa_stream_set_write_callback(s, &PulseDevice::onWrite, this);
    pa_stream_set_started_callback(s, &PulseDevice::onStarted, this);
    pa_stream_set_latency_update_callback(s, &PulseDevice::onLatencyUpdate, this);
    pa_stream_set_underflow_callback(s, &PulseDevice::onUnderflow, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(
        pa_usec_to_bytes(2 * kMinRequestUsec + 2 * sinkLatencyUsec(), &format));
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
    m_stream.drain.reset();
    m_corkTimer.reset();
    m_stream = Stream{};
}

void PulseDevice::startPlaying() {
    m_state = DeviceState::Playing;
    m_activityFrame = m_positionFrame;
    // Also while the stream is on its way: a server that never makes it ready is hung.
    m_watchdog.arm();
    // A resume uncorks once its fade-in is written.
    if (m_stream.ready() && m_stream.flow == Flow::Open && m_stream.corked) uncork();
}

void PulseDevice::uncork() {
    pulseFireAndForget(pa_stream_cork(m_stream.handle.get(), 0, nullptr, nullptr));
    m_stream.fresh = false;
    m_stream.corked = false;
    // Corking invalidated libpulse's read index; until this update completes the clock
    // reads as unknown and the position stays where it was.
    if (m_stream.clockValid) requestTiming();
    if (m_stream.drained())
        finishAtEnd();
    else
        startDrainIfDue();
}

// ---- Holds and resumes ------------------------------------------------------------------------
// A hold (pause, stop, a seek or a close while playing) writes, at the server's read index, a
// fade-out of what the stream held there and silence after it; once the clock has passed the
// fade, the stream is corked (armCork). Its place is the first file frame the fade did not
// play. A resume writes at the read index again (after what is left of the fade-out while
// the stream still plays): silence on a corked stream, then the file from the place, faded
// in; then it uncorks. The read index comes with a timing update; only the reply to the last
// request counts.

void PulseDevice::hold() {
    m_watchdog.disarm();
    Stream& st = m_stream;
    if (st.flow == Flow::Resuming) {
        // Its fade-in is not written yet: what plays is still the hold's.
        st.flow = Flow::Holding;
        st.transition = Transition::None;
        return;
    }
    m_positionFrame = currentFrame();
    if (!st.ready() || st.corked || st.flow != Flow::Open) return;  // nothing sounds
    st.flow = Flow::Holding;
    requestTransition(Transition::FadeOut);
    m_connection->wait([this] { return m_stream.transition != Transition::FadeOut; },
                       kTransitionWaitMs);
    if (m_stream.transition != Transition::FadeOut) return;  // written, or the stream is gone
    // No answer: the server is hung or dying; nothing it holds can be rewritten now.
    m_stream.transition = Transition::None;
    corkHeld();
    m_stream.nextFileFrame = m_positionFrame;
    m_decoded->restartAt(m_positionFrame);
}

void PulseDevice::continueAt(int64_t frame) {
    Stream& st = m_stream;
    m_positionFrame = frame;
    if (st.nextFileFrame != frame) {
        st.nextFileFrame = frame;
        m_decoded->restartAt(frame);
    }
    st.ending = Ending::Decoding;
    st.flow = Flow::Resuming;
    requestTransition(Transition::Resume);
}

void PulseDevice::requestTransition(Transition transition) {
    m_stream.transition = transition;
    ++m_stream.timingRequests;
    track(pa_stream_update_timing_info(m_stream.handle.get(), &PulseDevice::onTransitionTiming,
                                       this));
}

void PulseDevice::writeFadeOut(const pa_timing_info* timing) {
    Stream& st = m_stream;
    StreamTimeline& line = *st.timeline;
    if (!timing || timing->read_index_corrupt) {
        corkHeld();
    } else {
        const int64_t read =
            std::max(timing->read_index / static_cast<int64_t>(m_frameBytes), line.begin());
        const int64_t fade = std::clamp<int64_t>(st.writeEnd - read, 0, m_fadeOutFrames);
        // Up to the old write index at least: see writeFrames().
        const int64_t frames =
            std::max(st.writeEnd, read + fade + usecToFrames(kHoldSilenceUsec)) - read;
        st.beforeFade = std::make_unique<StreamTimeline>(line);
        const int64_t place = fadeOutInto(line, read, fade, frames, st.fadeData);
        // At the server's read index as it is when the write arrives: the one in the reply may
        // have moved on since (a PipeWire graph cycle takes a whole block at once), and a write
        // behind it is lost. The check that follows says where it landed.
        st.owedFrames += std::max<int64_t>(st.writeEnd - read, 0);
        pa_stream_write(st.handle.get(), st.fadeData.data(), st.fadeData.size() * sizeof(int16_t),
                        nullptr, 0, PA_SEEK_RELATIVE_ON_READ);
        st.writeEnd = read + frames;
        st.fadeAt = read;
        st.fadeLength = fade;
        st.holdFrom = read + fade;
        m_positionFrame = place;
        st.fadePlace = place;
        requestTransition(Transition::FadeCheck);
        armCork();
    }
    st.nextFileFrame = m_positionFrame;
    m_decoded->restartAt(m_positionFrame);
    st.drain.reset();
    st.ending = Ending::Decoding;
}

void PulseDevice::checkFadeOut(const pa_timing_info* timing) {
    Stream& st = m_stream;
    std::unique_ptr<StreamTimeline> before = std::move(st.beforeFade);
    if (!timing || timing->write_index_corrupt || !before) return;
    const auto frames = static_cast<int64_t>(st.fadeData.size()) / m_channels;
    const int64_t landed = timing->write_index / static_cast<int64_t>(m_frameBytes) - frames;
    if (landed <= st.fadeAt) return;
    // The server had taken more before the fade arrived (a PipeWire graph cycle takes a block):
    // all of that was heard as it was. What landed after it is the fade of frames a block
    // back, a jump. The server takes it only at its next cycle: the fade of the frames that
    // are there goes over it now, in place. Should it come too late, what it holds past the
    // read index is silence, as what it replaces ended in.
    st.timeline = std::move(before);
    const int64_t fade = std::clamp<int64_t>(st.timeline->end() - landed, 0, m_fadeOutFrames);
    const int64_t place = fadeOutInto(*st.timeline, landed, fade, frames, st.fadeData);
    st.owedFrames = std::max<int64_t>(st.owedFrames - (landed - st.fadeAt), 0);
    st.writeEnd = landed + frames;
    writeFrames(landed, st.fadeData.data(), frames);
    st.fadeAt = landed;
    st.fadeLength = fade;
    st.holdFrom = landed + fade;
    // Unless a seek has moved the place since; a resume from the hold goes on from here.
    if (m_positionFrame != st.fadePlace) return;
    m_positionFrame = place;
    st.nextFileFrame = place;
    m_decoded->restartAt(place);
    if (st.flow == Flow::Holding && !st.corked) armCork();
}

int64_t PulseDevice::fadeOutInto(StreamTimeline& line, int64_t at, int64_t fade, int64_t frames,
                                 std::vector<int16_t>& data) const {
    const int64_t place = line.fileFrameAt(at + fade);
    line.truncate(at + fade);
    line.scale(at, fade, [&](int64_t i) { return fadeOutGain(i, fade); });
    line.appendSilence(frames - fade, place);
    data.assign(static_cast<size_t>(frames * m_channels), 0);
    line.copy(at, fade, data.data());
    return place;
}

void PulseDevice::writeResume(const pa_timing_info* timing) {
    Stream& st = m_stream;
    StreamTimeline& line = *st.timeline;
    const int64_t place = m_positionFrame;
    // Without a read index: after all that is queued, which is never behind it.
    int64_t at = st.writeEnd;
    int64_t read = -1;
    if (timing && !timing->read_index_corrupt) {
        read = timing->read_index / static_cast<int64_t>(m_frameBytes);
        at = std::max(read, st.corked ? line.begin() : st.holdFrom);
    }
    line.truncate(at);
    line.appendSilence(at - line.end(), place);
    line.placeSilence(st.holdFrom, place);
    st.resumedAt = at;
    const pa_usec_t sinkUsec = timing ? timing->sink_usec : 0;
    const int64_t pad = usecToFrames(std::max(sinkUsec, sinkLatencyUsec()) + kResumePadMarginUsec);
    if (st.corked) {
        writeSilence(at, pad, place);
    } else if (read >= 0 && read + pad > at) {
        // Still playing out the hold: the server may take a block between its reply and this
        // write, and what lands behind its read index is lost. The fade-in starts past that,
        // so that only silence can be.
        writeSilence(at, read + pad - at, place);
    }
    st.fadeInDone = 0;
    st.fadeInLength = m_fadeInFrames;
    st.flow = Flow::Open;
    m_corkTimer.reset();
    const size_t writable = pa_stream_writable_size(st.handle.get());
    fill(writable == static_cast<size_t>(-1) ? 0 : writable);
    if (st.corked && m_state == DeviceState::Playing) uncork();
}

void PulseDevice::writeSilence(int64_t at, int64_t frames, int64_t place) {
    m_stream.timeline->appendSilence(frames, place);
    const std::vector<int16_t> silence(static_cast<size_t>(frames * m_channels), 0);
    writeFrames(at, silence.data(), frames);
}

void PulseDevice::writeFrames(int64_t at, const void* data, int64_t frames) {
    Stream& st = m_stream;
    // libpulse takes every byte written off what the server asked for; the server takes only
    // how far its write index moved. Frames written over queued ones are still owed.
    st.owedFrames += std::max<int64_t>(st.writeEnd - at, 0);
    pa_stream_write(st.handle.get(), data, static_cast<size_t>(frames) * m_frameBytes, nullptr,
                    at * static_cast<int64_t>(m_frameBytes), PA_SEEK_ABSOLUTE);
    st.writeEnd = at + frames;
}

pa_usec_t PulseDevice::sinkLatencyUsec() const {
    return m_connection->serverRewinds() ? kPulseSinkLatencyUsec : kPipeWireSinkLatencyUsec;
}

int64_t PulseDevice::clockFrames() const {
    pa_usec_t usec = 0;
    if (!m_stream.handle || pa_stream_get_time(m_stream.handle.get(), &usec) < 0) return -1;
    return usecToFrames(usec);
}

int64_t PulseDevice::usecToFrames(pa_usec_t usec) const {
    return static_cast<int64_t>(usec * static_cast<pa_usec_t>(m_rate) / PA_USEC_PER_SEC);
}

void PulseDevice::armCork() {
    // Without a clock, the fade is at the read index: at most a sink latency ahead.
    const int64_t clock = clockFrames();
    const int64_t ahead =
        clock < 0 ? m_fadeOutFrames : std::max<int64_t>(m_stream.holdFrom - clock, 0);
    // On PipeWire the clock is the read index: what it passed is heard a block later.
    const pa_usec_t after =
        static_cast<pa_usec_t>(ahead) * PA_USEC_PER_SEC / static_cast<pa_usec_t>(m_rate) +
        kCorkMarginUsec + (clock < 0 || !m_connection->serverRewinds() ? sinkLatencyUsec() : 0);
    pa_mainloop_api* api = m_connection->api();
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, after);
    m_corkTimer.reset(api->time_new(api, &when, &PulseDevice::onCorkDue, this));
}

void PulseDevice::corkHeld() {
    m_corkTimer.reset();
    if (!m_stream.ready() || m_stream.corked) return;
    pulseFireAndForget(pa_stream_cork(m_stream.handle.get(), 1, nullptr, nullptr));
    m_stream.corked = true;
    m_connection->wake();
}

void PulseDevice::onCorkDue(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    if (device->m_stream.flow == Flow::Open) {
        device->m_corkTimer.reset();
        return;
    }
    device->corkHeld();
}

// ---- Writing -----------------------------------------------------------------------------------

void PulseDevice::fill(size_t bytes) {
    Stream& st = m_stream;
    pa_stream* s = st.handle.get();
    if (!s || st.flow != Flow::Open) return;
    auto asked = static_cast<int64_t>(bytes / m_frameBytes);
    if (st.leadFrames > 0) {
        writeSilence(0, st.leadFrames, st.nextFileFrame);
        asked = std::max<int64_t>(asked - st.leadFrames, 0);
        st.leadFrames = 0;
    }
    while (!st.decoderEnded() && asked + st.owedFrames > 0) {
        void* data = nullptr;
        size_t size = static_cast<size_t>(asked + st.owedFrames) * m_frameBytes;
        if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
        const auto frames =
            std::min<int64_t>(static_cast<int64_t>(size / m_frameBytes), asked + st.owedFrames);
        if (frames <= 0) {
            pa_stream_cancel_write(s);
            return;
        }
        auto* samples = static_cast<int16_t*>(data);
        const auto got =
            static_cast<int64_t>(m_decoded->take(samples, static_cast<size_t>(frames)));
        if (got == 0) {
            pa_stream_cancel_write(s);
            // Else nothing is decoded yet: framesDecoded() comes back.
            if (m_decoded->atEnd()) st.ending = Ending::Written;
            break;
        }
        if (st.fadeInDone < st.fadeInLength) {
            applyFadeIn(samples, m_channels, got, st.fadeInDone, st.fadeInLength);
            st.fadeInDone = std::min(st.fadeInDone + got, st.fadeInLength);
        }
        const int64_t at = st.timeline->end();
        st.timeline->appendAudio(samples, got, st.nextFileFrame);
        st.nextFileFrame += got;
        writeFrames(at, samples, got);
        const int64_t fromAsked = std::min(got, asked);
        asked -= fromAsked;
        st.owedFrames = std::max<int64_t>(st.owedFrames - (got - fromAsked), 0);
    }
    startDrainIfDue();
}

void PulseDevice::framesDecoded() {
    PulseLock lock(m_mainloop);
    if (!m_stream.ready()) return;  // a new stream asks for its frames when it is ready
    const size_t writable = pa_stream_writable_size(m_stream.handle.get());
    if (writable == static_cast<size_t>(-1)) return;
    if (writable > 0 || m_stream.owedFrames > 0) fill(writable);
}

void PulseDevice::startDrainIfDue() {
    // Draining a corked stream never completes: only drain while playing; uncork() calls
    // this again.
    if (!m_stream.handle || m_state != DeviceState::Playing || !m_stream.drainDue() ||
        m_stream.flow != Flow::Open)
        return;
    m_stream.ending = Ending::Draining;
    // The server holds back a stream until its prebuffer is full; a short tail never fills it.
    pulseFireAndForget(pa_stream_trigger(m_stream.handle.get(), nullptr, nullptr));
    m_stream.drain.reset(pa_stream_drain(m_stream.handle.get(), &PulseDevice::onDrained, this));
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
    if (m_state != DeviceState::Playing || !m_stream.clockValid || !m_stream.timeline ||
        m_stream.flow == Flow::Resuming)
        return m_positionFrame;
    const int64_t clock = clockFrames();
    // Until what a resume wrote is heard, the position is where it goes on from.
    if (clock < m_stream.resumedAt) return m_positionFrame;
    return std::min(m_stream.timeline->fileFrameAt(clock), m_lengthFrames);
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
    m_connection->wake();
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

void PulseDevice::onTransitionTiming(pa_stream* s, int success, void* self) {
    auto* device = static_cast<PulseDevice*>(self);
    Stream& st = device->m_stream;
    device->noteActivity();
    if (++st.timingReplies != st.timingRequests) return;  // a later request is on its way
    const pa_timing_info* timing = success ? pa_stream_get_timing_info(s) : nullptr;
    const Transition transition = st.transition;
    st.transition = Transition::None;
    if (transition == Transition::FadeOut) device->writeFadeOut(timing);
    // A resume right after a hold (a seek) is the later request: its reply checks the fade.
    if (transition == Transition::FadeCheck || (transition == Transition::Resume && st.beforeFade))
        device->checkFadeOut(timing);
    if (transition == Transition::Resume) device->writeResume(timing);
    device->m_connection->wake();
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
    if (device->m_state == DeviceState::Playing && !device->m_stream.decoderEnded() &&
        device->m_stream.flow == Flow::Open)
        ++device->m_underflows;
}
