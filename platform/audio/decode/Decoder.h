#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A streaming decoder for one media file, producing interleaved signed 16-bit frames.
// Not thread-safe: one thread at a time (the audio thread while playing).
//
// From any position, read() delivers exactly the frames up to lengthFrames() and then 0.
// Where decoding cannot go on before the length (damage, a change of format, a read error),
// the rest is silence: the player's position reaches the length at the natural end whatever
// the file holds. This class keeps that rule; a subclass only decodes.
class Decoder {
public:
    virtual ~Decoder() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // Exact number of frames that read() delivers from frame 0 to the end.
    virtual int64_t lengthFrames() const = 0;

    // Moves the read position to `frame`, clamped to [0, lengthFrames()].
    void seekFrame(int64_t frame);
    // Reads min(`frames`, what is left before lengthFrames()) frames into `out`
    // (frames * channels() samples) and returns that number: 0 only at the end.
    size_t read(int16_t* out, size_t frames);

protected:
    // Decodes up to `frames` frames (never more than are left before the length) into `out`.
    // Returns the number decoded; fewer than `frames` means decoding cannot go on, and it is
    // not called again until the next seek.
    virtual size_t decode(int16_t* out, size_t frames) = 0;
    // Moves the decoding to `frame` (within [0, lengthFrames()]). False when decoding cannot
    // go on from there: the rest is silence.
    virtual bool seekTo(int64_t frame) = 0;

private:
    int64_t m_positionFrames = 0;
    bool m_ended = false;  // decoding cannot go on: silence up to the length, until a seek
};

struct DecoderOpenResult {
    std::unique_ptr<Decoder> decoder;  // null on failure
    std::string error;                 // a clear, user-facing reason on failure
};

// Chooses the decoder from the file's content, never from its name:
// an ID3v2 tag or MPEG audio frames -> MP3, RIFF/RIFX/RF64 ... WAVE -> WAV, anything else refused.
// Never blocks on a FIFO or device: only regular files are opened.
DecoderOpenResult openDecoder(const std::string& path);
