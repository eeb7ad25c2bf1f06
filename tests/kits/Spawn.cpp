/*
 * Starts a program through posix_spawnp with its input empty and its output sent to a log file or
 * to given descriptors. It returns 0 or an error number, leaving pid at -1 on failure; waiting for
 * the child is up to the caller.
 */
#include "tests/kits/Spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

int spawnProgram(pid_t& pid, const std::vector<std::string>& argv, const SpawnOutput& output,
                 char* const* envp) {
    pid = -1;
    if (argv.empty()) return EINVAL;
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!output.logPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, output.logMode);
        // Both streams share one open file, so their output lands in the log in the order written.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        if (output.stdoutFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, output.stdoutFd, STDOUT_FILENO);
        if (output.stderrFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, output.stderrFd, STDERR_FILENO);
    }
    const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid = -1;
    return rc;
}
