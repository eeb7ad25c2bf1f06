/*
 * Makes one exchange over a Unix stream socket: connect, send a line, read until a newline or the
 * end of the stream. The exit code is 2 for a wrong argument count, 1 when connecting or sending
 * fails, and 0 otherwise, even if the reply is empty.
 */
#include "bench/BenchTools.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int ipcCommand(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: kelto-bench-device --ipc SOCKET JSON\n";
        return 2;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the array is copied into the zeroed address, so the path stays
    // NUL-terminated.
    std::strncpy(address.sun_path, argv[2], sizeof address.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("kelto-bench-device --ipc");
        return 1;
    }
    const std::string line = std::string(argv[3]) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    std::string reply;
    char c;
    while (read(fd, &c, 1) == 1 && c != '\n') reply += c;
    close(fd);
    std::puts(reply.c_str());
    return 0;
}
