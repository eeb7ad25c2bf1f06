#include "BenchTools.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "SignalMatch.h"

namespace {
constexpr int kRate = 44100;
constexpr int kChannels = 2;

Pcm readRaw(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Pcm pcm(bytes.size() / sizeof(int16_t));
    if (!pcm.empty()) std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(int16_t));
    return pcm;
}
}  // namespace

int alignCommand(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: kelto-bench-device --align REC.raw REF.raw EXPECTED_MS\n";
        return 2;
    }
    const Pcm rec = readRaw(argv[2]);
    const Pcm ref = readRaw(argv[3]);
    const int64_t expected = msToFrames(std::stod(argv[4]), kRate);
    // Lossy audio: a quiet first sample may round to zero, so look for clear sound.
    const int64_t heard = firstSoundFrame(rec, kChannels, 0, 8);
    if (heard < 0) {
        std::puts("none 0");
        return 1;
    }
    const Match m = alignOnReference(rec, ref, kChannels, heard, expected, kRate, 4096);
    if (!m.found) {
        std::puts("none 0");
        return 1;
    }
    std::printf("%.2f %.4f\n", framesToMs(m.referenceFrame - expected, kRate), m.correlation);
    return 0;
}

int ipcCommand(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kelto-bench-device --ipc SOCKET JSON\n";
        return 2;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("kelto-bench-device --ipc");
        return 1;
    }
    const std::string line = std::string(argv[3]) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    close(fd);
    std::puts(reply.c_str());
    return 0;
}
