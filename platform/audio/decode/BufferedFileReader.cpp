/*
 * Serves small reads and seeks out of one block of a file. read() copies from the block and calls
 * refill() when it is used up; seek() moves inside the block when it can and otherwise drops it.
 * Both rely on the descriptor standing right behind the block's last byte, so nothing else may
 * move it meanwhile.
 */
#include "platform/audio/decode/BufferedFileReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

BufferedFileReader::BufferedFileReader(int fd, size_t bufferBytes, off_t startOffset,
                                       off_t lengthBytes)
    : m_fd(fd), m_start(startOffset), m_length(lengthBytes), m_buffer(bufferBytes) {
    // With offset 0 the descriptor is not moved, so it must already stand at the start of the
    // file.
    if (m_start > 0) ::lseek(m_fd, m_start, SEEK_SET);
}

// Call only when the block is used up, as unread bytes are dropped. True with m_filled == 0 means
// the end, false a read error.
bool BufferedFileReader::refill() {
    m_bufferStart += static_cast<off_t>(m_filled);
    m_filled = 0;
    m_next = 0;
    size_t want = m_buffer.size();
    // With length 1000 and the block starting at 900, at most 100 bytes are wanted. After a seek
    // past the end the difference is negative, and the lower bound keeps it from becoming a huge
    // size_t.
    if (m_length >= 0)
        want = static_cast<size_t>(
            std::clamp<off_t>(m_length - m_bufferStart, 0, static_cast<off_t>(want)));
    if (want == 0) return true;
    for (;;) {
        const ssize_t got = ::read(m_fd, m_buffer.data(), want);
        if (got >= 0) {
            m_filled = static_cast<size_t>(got);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

ssize_t BufferedFileReader::read(void* destination, size_t bytes) {
    auto* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < bytes) {
        if (m_next == m_filled) {
            // Bytes already copied are reported first; -1 is returned only when there are none.
            if (!refill()) return done > 0 ? static_cast<ssize_t>(done) : -1;
            if (m_filled == 0) break;  // the end of the file
        }
        const size_t take = std::min(bytes - done, m_filled - m_next);
        std::memcpy(out + done, m_buffer.data() + m_next, take);
        m_next += take;
        done += take;
    }
    return static_cast<ssize_t>(done);
}

off_t BufferedFileReader::seek(off_t offset, int whence) {
    const off_t current = m_bufferStart + static_cast<off_t>(m_next);
    off_t target = 0;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = current + offset;
            break;
        case SEEK_END: {
            // The size from fstat leaves the descriptor where the buffer expects it, so a
            // target that turns out invalid changes nothing.
            struct stat st {};
            if (::fstat(m_fd, &st) != 0) return -1;
            // In reader offsets: a 1000-byte file with start 100 and length 500 ends at 500, so
            // offset -128 gives 372.
            const off_t end = st.st_size - m_start;
            target = (m_length >= 0 ? std::min(end, m_length) : end) + offset;
            break;
        }
        default:
            return -1;
    }
    if (target < 0) return -1;
    // The block's end counts as inside: m_next then equals m_filled and the next read() refills
    // from where the descriptor already is.
    if (target >= m_bufferStart && target <= m_bufferStart + static_cast<off_t>(m_filled)) {
        m_next = static_cast<size_t>(target - m_bufferStart);
        return target;
    }
    if (::lseek(m_fd, m_start + target, SEEK_SET) < 0) return -1;
    m_bufferStart = target;
    m_filled = 0;
    m_next = 0;
    return target;
}

ssize_t BufferedFileReader::readCallback(void* reader, void* destination, size_t bytes) {
    return static_cast<BufferedFileReader*>(reader)->read(destination, bytes);
}

off_t BufferedFileReader::seekCallback(void* reader, off_t offset, int whence) {
    return static_cast<BufferedFileReader*>(reader)->seek(offset, whence);
}
