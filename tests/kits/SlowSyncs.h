#pragma once

// A test on a disk whose syncs are slow: the test runs again in a child process of its
// binary with our shim (SlowSyncShim.cpp) preloaded, which delays every fdatasync and fsync
// there. The real calls follow, on the real file system.
//
//     if (!syncDelayMs()) {
//         EXPECT_TRUE(passesWithSlowSyncs(1000));
//         return;
//     }
//     ... the test itself, in the child ...

#include <gtest/gtest.h>

// The delay of each sync in this process: 0 outside such a child.
int syncDelayMs();

// Runs the current test in a child process with each sync delayed by `delayMs`. The child's
// output comes along in a failure.
::testing::AssertionResult passesWithSlowSyncs(int delayMs);
