#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads a file descriptor through a large buffer, for libmpg123's reader callbacks: left to
// itself the library asks for a few bytes at a time, two reads per MPEG frame, and the scan
// of a long file then spends most of its time in system calls.
// Does not own the descriptor. One thread at a time.
// Offsets are counted from `startOffset` of the file: the bytes before it (junk ahead of the
// first MPEG frame) are not there for the reader's user. With `lengthBytes` (>= 0) the reader
// ends that many bytes after it, or at the end of the file if that comes first (the data
// chunk of a WAV file, without the chunks after it).
class BufferedFileReader {
public:
    explicit BufferedFileReader(int fd, size_t bufferBytes = 256 * 1024, off_t startOffset = 0,
                                off_t lengthBytes = -1);

    // The callbacks' shapes: read() returns bytes read, 0 at the end, -1 on error;
    // seek() returns the new offset or -1.
    ssize_t read(void* destination, size_t bytes);
    off_t seek(off_t offset, int whence);

    static ssize_t readCallback(void* reader, void* destination, size_t bytes);
    static off_t seekCallback(void* reader, off_t offset, int whence);

private:
    bool refill();

    int m_fd;
    off_t m_start;   // file offset of the reader's offset 0
    off_t m_length;  // reader offset of its end; -1: the end of the file
    std::vector<uint8_t> m_buffer;
    off_t m_bufferStart = 0;  // reader offset of m_buffer[0]; the descriptor is at its end
    size_t m_filled = 0;      // valid bytes in m_buffer
    size_t m_next = 0;        // next byte to hand out
};
