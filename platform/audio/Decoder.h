#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// A streaming decoder for one media file, producing interleaved signed 16-bit frames.
// Not thread-safe: one thread at a time (the audio thread while playing).
class Decoder {
public:
    virtual ~Decoder() = default;

    virtual int sampleRate() const = 0;
    virtual int channels() const = 0;
    // Exact number of frames that read() delivers from frame 0 to the end.
    virtual int64_t lengthFrames() const = 0;
    // Moves the read position; a target past the end is clamped to the end.
    virtual void seekFrame(int64_t frame) = 0;
    // Reads up to `frames` frames into `out` (frames * channels() samples).
    // Returns the number of frames read; 0 means the end (or damage that ends playback).
    virtual size_t read(int16_t* out, size_t frames) = 0;
};

struct DecoderOpenResult {
    std::unique_ptr<Decoder> decoder;  // null on failure
    std::string error;                 // a clear, user-facing reason on failure
};

// Chooses the decoder from the file's content, never from its name:
// an ID3v2 tag or MPEG audio frames -> MP3, RIFF/RF64 ... WAVE -> WAV, anything else refused.
// Never blocks on a FIFO or device: only regular files are opened.
DecoderOpenResult openDecoder(const std::string& path);
