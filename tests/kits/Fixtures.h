#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// Paths into the generated fixtures (KELTO_FIXTURES_DIR; see tests/fixtures/README.md).
QString fixturePath(const char* name);
// The same path for the layers below Qt.
std::string fixture(const char* name);

// The reference decode of a playable fixture (<name>.ref): interleaved signed 16-bit
// samples at the file's own rate and channels. Empty if the reference is missing.
std::vector<int16_t> readReference(const char* name);
