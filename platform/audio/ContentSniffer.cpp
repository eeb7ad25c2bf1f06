#include "ContentSniffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool startsWith(const uint8_t* data, size_t size, size_t offset, const char* magic) {
    const size_t n = std::strlen(magic);
    return size >= offset + n && std::memcmp(data + offset, magic, n) == 0;
}

// A four-byte MPEG audio frame header (MPEG 1, 2 or 2.5, layer I-III) whose fields all
// hold legal values. Checking every field keeps stray 0xFFE bits in other data out.
bool isMpegFrameHeader(const uint8_t* h, size_t size) {
    if (size < 4) return false;
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const int version = (h[1] >> 3) & 3;        // 1 is reserved
    const int layer = (h[1] >> 1) & 3;          // 0 is reserved
    const int bitrateIndex = (h[2] >> 4) & 15;  // 15 is illegal (0 = free format is legal)
    const int rateIndex = (h[2] >> 2) & 3;      // 3 is reserved
    const int emphasis = h[3] & 3;              // 2 is reserved
    return version != 1 && layer != 0 && bitrateIndex != 15 && rateIndex != 3 && emphasis != 2;
}

std::string systemError(const char* prefix, int err) {
    return std::string(prefix) + std::strerror(err);
}

std::string statError(int err) {
    switch (err) {
        case ENOENT:
            return "The file does not exist.";
        case ENOTDIR:
            return "The file does not exist: a part of its path is not a folder.";
        default:
            return systemError("The file cannot be read: ", err);
    }
}

}  // namespace

MediaKind sniffContent(const uint8_t* data, size_t size) {
    if (startsWith(data, size, 0, "ID3") || isMpegFrameHeader(data, size)) return MediaKind::Mp3;
    if ((startsWith(data, size, 0, "RIFF") || startsWith(data, size, 0, "RF64")) &&
        startsWith(data, size, 8, "WAVE"))
        return MediaKind::Wav;
    return MediaKind::Unknown;
}

ProbeResult probeMediaFile(const std::string& path) {
    ProbeResult result;
    if (path.empty()) {
        result.error = "No file name was given.";
        return result;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        result.error = statError(errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error =
            S_ISDIR(st.st_mode) ? "This is a folder, not a file." : "This is not a regular file.";
        return result;
    }
    // O_NONBLOCK: should the path turn into a FIFO between stat and open, open must not
    // wait for a writer. The fstat below then refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        result.error = systemError("The file cannot be read: ", errno);
        return result;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        result.error = "This is not a regular file.";
        return result;
    }

    uint8_t head[kSniffBytes];
    ssize_t got;
    do {
        got = ::pread(fd.get(), head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        result.error = systemError("The file cannot be read: ", errno);
        return result;
    }
    if (got == 0) {
        result.error = "The file is empty.";
        return result;
    }
    result.kind = sniffContent(head, static_cast<size_t>(got));
    if (result.kind == MediaKind::Unknown) {
        result.error = "This file is neither MP3 nor WAV audio.";
        return result;
    }
    result.fd = std::move(fd);
    return result;
}
