#pragma once

// One open media file playing through a PulseAudio stream of the file's own rate and channel
// count. A decode thread of its own (DecodeAhead) keeps decoded frames ready; the stream's
// write callback only copies them. Every start and end of sound a command makes is written
// into the stream as a fade (Fades.h) at the server's read index, so it is heard whole on
// every server and sink, and the place stays sample-exact (StreamTimeline.h). The GUI thread
// only commands, and waits on the server only briefly: in open(), in a hold (for the read
// index) and in the close (for the fade to be heard). See PulseDevice.cpp for the lock rules.

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioDevice.h"
#include "platform/audio/decode/DecodeAhead.h"
#include "platform/audio/decode/Decoder.h"
#include "platform/audio/pulse/PulseConnection.h"
#include "platform/audio/pulse/PulseProperties.h"
#include "platform/audio/pulse/PulseReports.h"
#include "platform/audio/pulse/PulseWatchdog.h"
#include "platform/audio/pulse/StreamTimeline.h"

class PulseDevice final : public AudioDevice, private PulseConnectionClient {
public:
    // GUI thread. Opens the decoder and asks for a (corked) stream, waiting for it at most
    // kOpenWaitMs: a server that refuses or fails within that time fails the open; one that
    // has not answered yet leaves the stream on its way (a play then starts it when it is
    // ready, or the watchdog gives up on it). Null on failure, with `error` set.
    // `fades`: every start and end of sound a command makes is ramped (the player's devices);
    // without, the same hold and resume write no ramp (sample-exact at every seam).
    static std::unique_ptr<PulseDevice> open(std::shared_ptr<PulseConnection> connection,
                                             const std::string& path, bool fades,
                                             QObject* reportContext, AudioDeviceListener* listener,
                                             std::string& error);
    // A playing device fades out first, and waits (briefly) until that was heard.
    ~PulseDevice() override;

    int64_t lengthMs() const override;
    int64_t positionMs() const override;
    DeviceState state() const override;
    bool play(std::optional<int64_t> fromMs) override;
    void pause() override;
    bool resume() override;
    void stop() override;
    void seek(int64_t ms) override;
    void setVolume(int volume) override;
    int volume() const override;
    // Dropouts: times the server ran out of audio while playing before the end of the file.
    int64_t underflows() const;

private:
    PulseDevice(std::shared_ptr<PulseConnection> connection, std::unique_ptr<Decoder> decoder,
                bool fades, QObject* reportContext, AudioDeviceListener* listener);

    // How far a stream has got towards its end, in this order only; a new stream or a hold
    // starts over.
    enum class Ending {
        Decoding,  // the decoder has frames left
        Written,   // the decoder's last frame is written
        Draining,  // the drain is requested (only ever while playing)
        Drained,   // the server played the last frame
    };

    // What the stream's writes do now.
    enum class Flow {
        Open,      // the file's frames are written as the server asks for them
        Holding,   // a hold's fade-out and silence are written (or on their way): nothing more
        Resuming,  // a resume waits for the read index to write its fade-in at
    };
    // What the next timing reply of the stream is for.
    enum class Transition { None, FadeOut, FadeCheck, Resume };

    // One playback stream and what is true of it alone. dropStream() resets all of it at once;
    // createStream() then sets what a new stream starts with.
    struct Stream {
        bool wanted = false;    // asked for: connecting, being created, or there
        PulseStreamPtr handle;  // null: not created yet, or none
        bool wasReady = false;  // its server said it was ready once
        std::vector<PulseOperationPtr> operations;  // pending, all for `handle`
        PulseOperationPtr drain;                    // the drain asked for, while pending
        int64_t startFrame = 0;                     // decoder frame the stream's first frame is
        // Stream frames written and the file frames they play (see StreamTimeline.h).
        std::unique_ptr<StreamTimeline> timeline;
        int64_t writeEnd = 0;       // stream frame after the last write (the server's write index)
        int64_t nextFileFrame = 0;  // the file frame m_decoded gives next
        // Frames the server still wants although libpulse counts them as given: libpulse counts
        // every byte written, the server how far its write index moved; a rewrite over queued
        // frames moves it less (see writeFrames()).
        int64_t owedFrames = 0;
        int64_t fadeInDone = 0, fadeInLength = 0;  // of the fade-in being written
        int64_t leadFrames = 0;                    // silence its first write starts with
        Flow flow = Flow::Open;
        int64_t holdFrom = 0;   // Holding/Resuming: the stream frame the hold's silence starts at
        int64_t resumedAt = 0;  // the stream frame the last resume wrote from
        // The last fade-out written: where it was meant to land, its fade and what it held,
        // and the timeline before it, until the server said where it landed.
        int64_t fadeAt = 0, fadeLength = 0, fadePlace = 0;
        std::vector<int16_t> fadeData;
        std::unique_ptr<StreamTimeline> beforeFade;
        Transition transition = Transition::None;
        uint64_t timingRequests = 0, timingReplies = 0;  // of transitions: only the last counts
        // Not steps of the ending: the decoder may end before the first uncork.
        bool fresh = false;       // never uncorked
        bool corked = true;       // created corked
        bool clockValid = false;  // started, and a timing update since then completed
        Ending ending = Ending::Decoding;

        bool ready() const {
            return handle && pa_stream_get_state(handle.get()) == PA_STREAM_READY;
        }
        bool decoderEnded() const { return ending != Ending::Decoding; }
        bool drainDue() const { return ending == Ending::Written; }
        bool drained() const { return ending == Ending::Drained; }
    };

    // Everything below runs with the mainloop lock held. Nothing waits but where it says so.
    // Asks for a new stream that starts at `frame`: created now if the connection is usable,
    // else once it is. False (m_failure says why) when that failed at once.
    bool beginStream(int64_t frame, bool fadeIn);
    // Creates the wanted stream on `context` (corked). False with m_failure set on failure.
    bool createStream(pa_context* context);
    // Plays on from `frame`: on a stream that never played and starts there, on the held
    // stream (faded in), or on a new one (faded in if `fadeIn`). False (m_failure says why)
    // if refused.
    bool playFrom(int64_t frame, bool fadeIn);
    // While Playing: ends the sound with a fade-out over what the server holds from its read
    // index on, and sets m_positionFrame to the first file frame not heard. GUI thread: waits
    // for the read index at most kTransitionWaitMs (then corks where the clock is).
    void hold();
    void continueAt(int64_t frame);  // a held stream goes on at `frame`, faded in
    void writeFadeOut(const pa_timing_info* timing);
    void checkFadeOut(const pa_timing_info* timing);
    // `line` from stream frame `at` on becomes a fade-out of what it holds there, `fade` long,
    // then silence up to `at + frames`; `data` gets those frames. Returns the place after it.
    int64_t fadeOutInto(StreamTimeline& line, int64_t at, int64_t fade, int64_t frames,
                        std::vector<int16_t>& data) const;
    void writeResume(const pa_timing_info* timing);
    void writeFrames(int64_t at, const void* data, int64_t frames);
    // Silence standing for `place`, appended to the timeline and written at `at`.
    void writeSilence(int64_t at, int64_t frames, int64_t place);
    void requestTransition(Transition transition);
    void armCork();
    void corkHeld();
    int64_t clockFrames() const;  // the stream frame heard now, or -1
    int64_t usecToFrames(pa_usec_t usec) const;
    pa_usec_t sinkLatencyUsec() const;  // what the stream asks of its sink
    void streamReady();
    void applyVolume();  // m_volume to the ready stream, if any
    void dropStream();
    void startPlaying();  // the state and the watchdog; uncorks a ready, open stream
    void uncork();
    void fill(size_t bytes);
    void startDrainIfDue();
    void finishAtEnd();
    void track(pa_operation* operation);
    void requestTiming();
    void noteActivity();
    int64_t currentFrame() const;
    int64_t msToFrame(int64_t ms) const;
    int64_t frameToMs(int64_t frame) const;
    void connectionLost(const std::string& reason, bool serverHung) override;
    void connectionReady() override;
    void sinkInputChanged(uint32_t index) override;
    void framesDecoded();  // decode thread, not locked
    void readVolume();
    void streamLost(const std::string& reason, bool serverHung);

    static void onStreamState(pa_stream* s, void* self);
    static void onWrite(pa_stream* s, size_t bytes, void* self);
    static void onStarted(pa_stream* s, void* self);
    static void onLatencyUpdate(pa_stream* s, void* self);
    static void onStartTimingUpdated(pa_stream* s, int success, void* self);
    static void onTimingUpdated(pa_stream* s, int success, void* self);
    static void onTransitionTiming(pa_stream* s, int success, void* self);
    static void onCorkDue(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv,
                          void* self);
    static void onDrained(pa_stream* s, int success, void* self);
    static void onSinkInputInfo(pa_context* c, const pa_sink_input_info* info, int eol, void* self);
    static void onUnderflow(pa_stream* s, void* self);

    const std::shared_ptr<PulseConnection> m_connection;
    pa_threaded_mainloop* const m_mainloop;
    // Who plays and what, for every stream this device creates.
    PulseProplistPtr m_mediaProperties;
    const int m_rate;
    const int m_channels;
    const int64_t m_lengthFrames;
    const int64_t m_fadeOutFrames;  // 0 without fades
    const int64_t m_fadeInFrames;
    // Reset first in the destructor, outside the lock: its callback takes the lock.
    std::unique_ptr<DecodeAhead> m_decoded;
    const size_t m_frameBytes;
    PulseReports m_reports;
    PulseWatchdog m_watchdog;
    PulseTimeEventPtr m_corkTimer;  // while a hold's fade-out plays out

    Stream m_stream;
    DeviceState m_state = DeviceState::Stopped;
    // The position while not Playing; while Playing, the start until the clock is valid.
    int64_t m_positionFrame = 0;
    int64_t m_activityFrame = 0;  // the position when the server last spoke
    bool m_opened = false;        // open() has returned: later volume readings are reported
    std::string m_failure;        // why the last stream failed (open() returns it)
    int m_volume = 1000;
    bool m_volumeKnown = false;  // false until read back from the server
    // Counts the player's own volume changes: a server reading asked for before the last of
    // them may predate it and is not shown.
    uint64_t m_volumeSets = 0;
    uint64_t m_volumeSetsAtRead = 0;
    int64_t m_underflows = 0;  // times the server ran out of our audio while playing
};
