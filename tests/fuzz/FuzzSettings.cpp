// libFuzzer target: arbitrary bytes as the settings file, through a restore and a save.
#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tests/fuzz/SettingsPath.h"

namespace {
// For the player's queued notifications. Never destroyed: at exit it would outlive Qt's own
// globals.
QCoreApplication* g_app = nullptr;
std::unique_ptr<SettingsPath> g_path;  // removes its directories at exit
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_app = new QCoreApplication(*argc, *argv);
    g_path = std::make_unique<SettingsPath>();
    if (!g_path->ready()) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::string problem = g_path->run(content);
    if (!problem.empty()) {
        std::fprintf(stderr, "settings store contract broken: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
