// Preloaded into a test's child process (SlowSyncs.h), like a slow disk:
// - every fdatasync and fsync waits KELTO_TEST_SYNC_DELAY_MS milliseconds before the real call;
// - every read, pread or readv of the one file KELTO_TEST_SLOW_READ_FILE waits
//   KELTO_TEST_READ_DELAY_MS first, but only while the file KELTO_TEST_SLOW_READ_FLAG exists:
//   the test creates it once the player's open has scanned the file.
// The decoders read through read(2): libmpg123 through our BufferedFileReader, libsndfile on
// its own descriptor. Built without the sanitizers, whose runtime the kit preloads ahead of it.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {
// Read once at load, before the program's threads run.
long g_syncDelayMs = 0;
long g_readDelayMs = 0;
const char* g_flag = nullptr;
dev_t g_device = 0;
ino_t g_inode = 0;

long number(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : 0;
}

__attribute__((constructor)) void readSettings() {
    g_syncDelayMs = number("KELTO_TEST_SYNC_DELAY_MS");
    const char* file = std::getenv("KELTO_TEST_SLOW_READ_FILE");
    g_flag = std::getenv("KELTO_TEST_SLOW_READ_FLAG");
    struct stat st;
    if (file && g_flag && ::stat(file, &st) == 0) {
        g_device = st.st_dev;
        g_inode = st.st_ino;
        g_readDelayMs = number("KELTO_TEST_READ_DELAY_MS");
    }
}

void waitMs(long ms) {
    timespec left = {ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void delayIfSlowFile(int fd) {
    if (g_readDelayMs <= 0) return;
    struct stat st;
    const int saved = errno;
    if (::fstat(fd, &st) == 0 && st.st_ino == g_inode && st.st_dev == g_device &&
        ::access(g_flag, F_OK) == 0)
        waitMs(g_readDelayMs);
    errno = saved;
}

template <typename Call>
Call next(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

#define KELTO_EXPORT extern "C" __attribute__((visibility("default")))

KELTO_EXPORT int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    waitMs(g_syncDelayMs);
    return real(fd);
}

KELTO_EXPORT int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    waitMs(g_syncDelayMs);
    return real(fd);
}

KELTO_EXPORT ssize_t read(int fd, void* buffer, size_t bytes) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    delayIfSlowFile(fd);
    return real(fd, buffer, bytes);
}

KELTO_EXPORT ssize_t pread(int fd, void* buffer, size_t bytes, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    delayIfSlowFile(fd);
    return real(fd, buffer, bytes, offset);
}

KELTO_EXPORT ssize_t pread64(int fd, void* buffer, size_t bytes, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    delayIfSlowFile(fd);
    return real(fd, buffer, bytes, offset);
}

KELTO_EXPORT ssize_t readv(int fd, const struct iovec* vectors, int count) {
    static const auto real = next<ssize_t (*)(int, const struct iovec*, int)>("readv");
    delayIfSlowFile(fd);
    return real(fd, vectors, count);
}
