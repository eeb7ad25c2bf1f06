/*
 * Walks the chunks of a RIFF or RF64 file from byte 12, takes the coding from the fmt chunk and
 * returns as soon as it meets the data chunk. Reads go through pread at explicit offsets, which
 * leaves the descriptor's position alone. The walk gives up on a header it cannot read, on data
 * ahead of fmt, or at the chunk limit.
 */
#include "platform/audio/decode/WaveLayout.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// However many chunks a file claims ahead of its data, the walk stays short.
constexpr int kMaxChunks = 256;
constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// KSDATAFORMAT_SUBTYPE_* after its first two bytes, which hold the format tag.
constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Starts at the last byte, the most significant: 0x34 0x12 gives 0x1234. More than 8 bytes would
// not fit the result.
uint64_t littleEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// All or nothing: a short read is continued where it stopped, while end of file or an error fails
// the whole request.
bool readAt(int fd, int64_t offset, uint8_t* out, size_t bytes) {
    size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, out + got, bytes - got, off_t(offset + int64_t(got)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

}  // namespace

std::optional<WaveLayout> readWaveLayout(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const int64_t fileBytes = st.st_size;
    uint8_t head[12];
    if (!readAt(fd, 0, head, sizeof head) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return std::nullopt;

    WaveLayout layout;
    bool haveFormat = false;
    uint64_t rf64DataBytes = UINT64_MAX;  // RF64 keeps the data chunk's size in ds64
    int64_t at = 12;
    for (int chunks = 0; chunks < kMaxChunks && at + 8 <= fileBytes; ++chunks) {
        uint8_t header[8];
        if (!readAt(fd, at, header, sizeof header)) return std::nullopt;
        uint64_t size = littleEndian(header + 4, 4);
        const int64_t body = at + 8;
        if (rf64 && std::memcmp(header, "ds64", 4) == 0) {
            uint8_t ds64[16];
            // The data size is the second 8-byte field. If it cannot be read, the maximum stays
            // and is later cut to the rest of the file.
            if (size >= sizeof ds64 && readAt(fd, body, ds64, sizeof ds64))
                rf64DataBytes = littleEndian(ds64 + 8, 8);
        } else if (std::memcmp(header, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            // 16 bytes hold all the basic fields; a longer chunk is read up to the 40 bytes the
            // extensible form needs.
            if (size < 16 || !readAt(fd, body, fmt, std::min<size_t>(size, sizeof fmt)))
                return std::nullopt;
            layout.formatTag = uint16_t(littleEndian(fmt, 2));
            layout.channels = int(littleEndian(fmt + 2, 2));
            layout.sampleRate = int64_t(littleEndian(fmt + 4, 4));
            layout.blockAlign = int(littleEndian(fmt + 12, 2));
            layout.bitsPerSample = int(littleEndian(fmt + 14, 2));
            // The subformat starts at byte 24: two bytes of tag, then the fixed tail. With another
            // tail the tag stays extensible.
            if (layout.formatTag == kWaveFormatExtensible && size >= sizeof fmt &&
                std::memcmp(fmt + 26, kSubformatTail, sizeof kSubformatTail) == 0)
                layout.formatTag = uint16_t(littleEndian(fmt + 24, 2));
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) return std::nullopt;
            if (rf64 && size == 0xFFFFFFFF) size = rf64DataBytes;
            layout.dataOffset = body;
            // The loop condition keeps the body within the file size, so the subtraction cannot go
            // negative.
            layout.dataBytes = int64_t(std::min<uint64_t>(size, uint64_t(fileBytes - body)));
            return layout;
        }
        // A 5-byte chunk at 12 has its body at 20, so the next header is at 20 + 5 + 1 = 26.
        at = body + int64_t(size) + int64_t(size & 1);  // chunks are padded to even sizes
    }
    return std::nullopt;
}
