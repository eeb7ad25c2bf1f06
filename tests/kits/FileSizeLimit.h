#pragma once

// A full disk, as far as the writes of this process (and of the programs it starts
// meanwhile) can tell: while alive, no file may grow beyond `bytes`. A write past the limit
// fails with EFBIG instead of raising SIGXFSZ, which is ignored meanwhile. Opening, creating
// and renaming files still work, so a write fails only after the file was opened.
// Thread rules: one thread; the limit and the signal's disposition are the whole process's.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

class FileSizeLimit {
public:
    explicit FileSizeLimit(size_t bytes) {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        if (!m_ok) return;
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        m_ok = ::sigaction(SIGXFSZ, &ignore, &m_oldAction) == 0 &&
               ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return m_ok; }

private:
    rlimit m_old = {};
    struct sigaction m_oldAction = {};
    bool m_ok = false;
};
