#pragma once

// The fixture of the end-to-end fault tests: the test display and the binary's own sound
// server must be there, or the test fails with what is missing.

#include <gtest/gtest.h>

#include "tests/kits/EndToEnd.h"  // entry(), intEntry() and the printing of QString
#include "tests/kits/FaultKit.h"

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = faultEnvironmentProblem();
        ASSERT_TRUE(problem.empty()) << problem;
    }
};
