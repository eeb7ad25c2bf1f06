/*
 * Copies the file's bytes unchanged into 16-bit samples, so the machine's byte order must be the
 * file's.
 */
#include "bench/RawPcm.h"

#include <cstring>
#include <fstream>
#include <iterator>

Pcm readRawPcm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The division drops an odd last byte: 5 bytes give 2 samples.
    Pcm pcm(bytes.size() / sizeof(int16_t));
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(int16_t));
    return pcm;
}
