#pragma once

// What every end-to-end test needs: the private X server and sound server of
// scripts/with-test-servers, and a window manager of our own on that display.

#include <string>

// Empty when all is in place; else what is missing, for the failure message.
std::string desktopProblem();
