#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/audio/decode/UniqueFd.h"

// Finds out what a path holds before any decoder touches it: only a regular file is opened
// (so a FIFO or device can never block us), and its first bytes decide the decoder.
// Plain functions, no shared state: callable from any thread.

enum class MediaKind { Unknown, Mp3, Wav };

// Bytes sniffContent() looks at; fewer is fine for short files.
inline constexpr size_t kSniffBytes = 12;
// How far into a file MPEG audio may start after junk or padding (broken tag editors, some
// downloads), and the bytes read to find it: the last frame start looked at plus the
// longest frame and the header after it.
inline constexpr size_t kFrameSearchBytes = 64 * 1024;
inline constexpr size_t kFrameSearchReadBytes = kFrameSearchBytes + 2 * 1024 + 4;

// An ID3v2 tag or a valid MPEG audio frame header at offset 0 -> Mp3;
// "RIFF"/"RIFX"/"RF64" with "WAVE" at offset 8 -> Wav; anything else -> Unknown.
MediaKind sniffContent(const uint8_t* data, size_t size);

// The offset of the first MPEG audio frame that the next frame confirms (a header of the
// same version, layer and sample rate right where the first one ends) among the first
// kFrameSearchBytes; -1 when there is none.
int64_t findMpegAudio(const uint8_t* data, size_t size);

struct ProbeResult {
    UniqueFd fd;  // open, read-only, positioned at 0; invalid on failure
    MediaKind kind = MediaKind::Unknown;
    int64_t audioOffset = 0;  // where MP3 audio begins after junk; 0 otherwise
    std::string error;        // user-facing reason when fd is invalid
};

// Opens `path` if it is a readable regular file holding MP3 or WAV content.
ProbeResult probeMediaFile(const std::string& path);
