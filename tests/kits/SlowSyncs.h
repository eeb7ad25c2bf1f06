#pragma once

// A test on a disk whose syncs are slow: the test runs again in a child process of its
// binary with our shim (SlowDiskShim.cpp) preloaded, which delays every fdatasync and fsync
// there. The real calls follow, on the real file system. The same shim in a player started by
// the test (slowDiskPreload()) also slows the reads of one media file.
//
//     if (!syncDelayMs()) {
//         EXPECT_TRUE(passesWithSlowSyncs(1000));
//         return;
//     }
//     ... the test itself, in the child ...

#include <gtest/gtest.h>

#include <QString>

// The delay of each sync in this process: 0 outside such a child.
int syncDelayMs();

// Runs the current test in a child process with each sync delayed by `delayMs`. The child's
// output comes along in a failure.
::testing::AssertionResult passesWithSlowSyncs(int delayMs);

// LD_PRELOAD for a program the test starts on a slow disk: the shim, behind the sanitizer
// runtime this process runs with, if any. Its delays come from the program's environment:
// KELTO_TEST_SYNC_DELAY_MS; KELTO_TEST_SLOW_READ_FILE, KELTO_TEST_READ_DELAY_MS and
// KELTO_TEST_SLOW_READ_FLAG (reads are slow only while that file exists).
QString slowDiskPreload();
