// libFuzzer target: arbitrary bytes as a media file, through sniffing, open, reads and seeks.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/DecoderPath.h"

namespace {
// One file per process, rewritten for every input: the decoders only take paths.
std::string inputPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelto-fuzz-decoder-XXXXXX";
        if (!::mkdtemp(dir.data())) ::abort();
        return dir + "/input";
    }();
    return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = inputPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) ::abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) ::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    const std::string problem = runDecoderPath(path);
    if (!problem.empty()) {
        std::fprintf(stderr, "decoder contract broken: %s\n", problem.c_str());
        ::abort();
    }
    return 0;
}
