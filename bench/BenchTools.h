#pragma once

// A helper of bench/run that needs no player; returns a process exit code.

// kelto-bench-device --ipc SOCKET JSON
// Sends one JSON line to a Unix socket (mpv's --input-ipc-server) and prints the reply line.
int ipcCommand(int argc, char** argv);
