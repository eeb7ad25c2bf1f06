// Preloaded into a test's child process (SlowSyncs.h): every fdatasync and fsync there waits
// KELTO_TEST_SYNC_DELAY_MS milliseconds before the real call, like a disk whose syncs are slow.
// Built without the sanitizers, whose runtime the kit preloads ahead of it.

#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>

namespace {
// Read once at load, before the program's threads run.
long g_delayMs = 0;

__attribute__((constructor)) void readDelay() {
    if (const char* value = std::getenv("KELTO_TEST_SYNC_DELAY_MS"))
        g_delayMs = std::strtol(value, nullptr, 10);
}

void waitTheDelay() {
    timespec left = {g_delayMs / 1000, (g_delayMs % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

using SyncCall = int (*)(int);

SyncCall next(const char* name) { return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name)); }
}  // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    static const SyncCall real = next("fdatasync");
    waitTheDelay();
    return real(fd);
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static const SyncCall real = next("fsync");
    waitTheDelay();
    return real(fd);
}
