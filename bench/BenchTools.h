#pragma once

// Helpers of bench/run that need no player: both return a process exit code.

// kelto-bench-device --align REC.raw REF.raw EXPECTED_MS
// Both files raw s16le stereo 44.1 kHz. Prints "<start error ms> <correlation>": how far the
// first sound of the recording lies from EXPECTED_MS on the reference (positive: later).
int alignCommand(int argc, char** argv);

// kelto-bench-device --ipc SOCKET JSON
// Sends one JSON line to a Unix socket (mpv's --input-ipc-server) and prints the reply line.
int ipcCommand(int argc, char** argv);
