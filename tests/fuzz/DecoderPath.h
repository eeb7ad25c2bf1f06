#pragma once

// What playback does with a media file, driven over any file: content sniffing and open,
// reads of a bounded number of frames, seeks to a few points and reads again. Shared by the
// decoder fuzzer and the test that replays its regression inputs.

#include <string>

// Runs that path over `path`. Empty when the decoder kept its contract; else what it broke.
// A crash or a hang is the caller's to notice.
std::string runDecoderPath(const std::string& path);
