#pragma once

// Raw PCM files of the benchmark: interleaved s16le, stereo, 44.1 kHz (the references that
// bench/make-fixtures writes, and parec recordings).

#include <string>

#include "tests/kits/SignalMatch.h"

constexpr int kBenchRate = 44100;
constexpr int kBenchChannels = 2;

// The whole file; empty if it cannot be read.
Pcm readRawPcm(const std::string& path);
