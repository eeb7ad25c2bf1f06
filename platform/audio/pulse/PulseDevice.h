#pragma once

// One open media file playing through a PulseAudio stream of the file's own rate and channel
// count. A decode thread of its own (DecodeAhead) keeps decoded frames ready; the stream's
// write callback only copies them. The GUI thread only commands, and never waits on the
// server but in open(), briefly. See PulseDevice.cpp for the lock rules.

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

class PulseDevice final : public AudioDevice, private PulseConnectionClient {
public:
    // GUI thread. Opens the decoder and asks for a (corked) stream, waiting for it at most
    // kOpenWaitMs: a server that refuses or fails within that time fails the open; one that
    // has not answered yet leaves the stream on its way (a play then starts it when it is
    // ready, or the watchdog gives up on it). Null on failure, with `error` set.
    static std::unique_ptr<PulseDevice> open(std::shared_ptr<PulseConnection> connection,
                                             const std::string& path, QObject* reportContext,
                                             AudioDeviceListener* listener, std::string& error);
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
                QObject* reportContext, AudioDeviceListener* listener);

    // How far a stream has got towards its end, in this order only; a new stream starts over.
    enum class Ending {
        Decoding,  // the decoder has frames left
        Written,   // the decoder's last frame is written
        Draining,  // the drain is requested (only ever while playing)
        Drained,   // the server played the last frame
    };

    // One playback stream and what is true of it alone. dropStream() resets all of it at once;
    // createStream() then sets what a new stream starts with.
    struct Stream {
        bool wanted = false;    // asked for: connecting, being created, or there
        PulseStreamPtr handle;  // null: not created yet, or none
        bool wasReady = false;  // its server said it was ready once
        std::vector<PulseOperationPtr> operations;  // pending, all for `handle`
        int64_t startFrame = 0;     // decoder frame that the stream's first frame is
        int64_t writtenFrames = 0;  // frames written to the stream
        // Not steps of the ending: a seek ends `continues` in any phase, and the decoder may
        // end before the first uncork.
        bool fresh = false;       // never uncorked
        bool continues = false;   // uncorking continues right at m_positionFrame
        bool clockValid = false;  // started, and a timing update since then completed
        Ending ending = Ending::Decoding;

        bool ready() const {
            return handle && pa_stream_get_state(handle.get()) == PA_STREAM_READY;
        }
        bool decoderEnded() const { return ending != Ending::Decoding; }
        bool drainDue() const { return ending == Ending::Written; }
        bool drained() const { return ending == Ending::Drained; }
    };

    // Everything below runs with the mainloop lock held. Nothing waits.
    // Asks for a new stream that starts at `frame`: created now if the connection is usable,
    // else once it is. False (m_failure says why) when that failed at once.
    bool beginStream(int64_t frame);
    // Creates the wanted stream on `context` (corked). False with m_failure set on failure.
    bool createStream(pa_context* context);
    void streamReady();
    void applyVolume();  // m_volume to the ready stream, if any
    void dropStream();
    void startPlaying();  // the state and the watchdog; uncorks a ready stream
    void uncork();
    void cork();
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
    // Reset first in the destructor, outside the lock: its callback takes the lock.
    std::unique_ptr<DecodeAhead> m_decoded;
    const size_t m_frameBytes;
    PulseReports m_reports;
    PulseWatchdog m_watchdog;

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
