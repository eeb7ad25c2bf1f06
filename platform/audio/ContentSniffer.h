#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "UniqueFd.h"

// Finds out what a path holds before any decoder touches it: only a regular file is opened
// (so a FIFO or device can never block us), and its first bytes decide the decoder.
// Plain functions, no shared state: callable from any thread.

enum class MediaKind { Unknown, Mp3, Wav };

// Bytes sniffContent() looks at; fewer is fine for short files.
inline constexpr size_t kSniffBytes = 12;

// An ID3v2 tag or a valid MPEG audio frame header at offset 0 -> Mp3;
// "RIFF"/"RF64" with "WAVE" at offset 8 -> Wav; anything else -> Unknown.
MediaKind sniffContent(const uint8_t* data, size_t size);

struct ProbeResult {
    UniqueFd fd;  // open, read-only, positioned at 0; invalid on failure
    MediaKind kind = MediaKind::Unknown;
    std::string error;  // user-facing reason when fd is invalid
};

// Opens `path` if it is a readable regular file holding MP3 or WAV content.
ProbeResult probeMediaFile(const std::string& path);
