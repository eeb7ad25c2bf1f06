#pragma once

#include <cstdint>
#include <optional>

// How a WAV file's audio is coded and where its data chunk lies, from its chunks. It picks
// the decoder for the codings libsndfile does not play right (see DecoderFactory.cpp); every
// other WAV file goes to libsndfile whole. Plain function, no shared state.

inline constexpr uint16_t kWaveFormatPcm = 0x0001;
inline constexpr uint16_t kWaveFormatMpegLayer3 = 0x0055;

struct WaveLayout {
    uint16_t formatTag = 0;  // WAVE_FORMAT_EXTENSIBLE's is that of its subformat
    int channels = 0;
    int64_t sampleRate = 0;
    int blockAlign = 0;  // bytes per frame
    int bitsPerSample = 0;
    int64_t dataOffset = 0;  // file offset of the data chunk's first byte
    int64_t dataBytes = 0;   // what the chunk claims, cut to what the file holds
};

// Reads a little-endian WAVE file (RIFF or RF64) on `fd` up to its data chunk, without moving
// the descriptor. nullopt for any other file, or one without a fmt chunk before its data.
std::optional<WaveLayout> readWaveLayout(int fd);
