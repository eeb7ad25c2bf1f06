#pragma once

// Starting a helper program (a sound server, a recorder, a player under measurement):
// posix_spawn with its input from /dev/null and its output where the caller wants it.

#include <sys/types.h>
#include <unistd.h>  // environ

#include <string>
#include <vector>

struct SpawnOutput {
    // Non-empty: stdout and stderr are appended to this file (created with `logMode`).
    std::string logPath;
    mode_t logMode = 0600;
    // Else: stdout onto this descriptor, and stderr onto `stderrFd` if that is not -1.
    int stdoutFd = -1;
    int stderrFd = -1;
};

// Starts argv[0] (searched on PATH) with the environment `envp`. Returns posix_spawnp's
// result (0, or the error number) and sets `pid` (-1 on failure).
int spawnProgram(pid_t& pid, const std::vector<std::string>& argv, const SpawnOutput& output,
                 char* const* envp = environ);
