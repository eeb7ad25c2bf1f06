#include "tests/kits/E2eEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/kits/WindowManager.h"

namespace {
// Runs before the shared main creates the QApplication: the tests draw reference widgets on
// the test display. Without a display the environment below fails with the reason.
const bool g_onDisplay = [] {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}();

std::string g_problem = "the end-to-end environment was not set up";

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// One window manager for the whole binary: starting openbox per test costs time and gains
// nothing, as every test ends its own players.
class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!isSet("DISPLAY") || !isSet("PULSE_SERVER")) {
            g_problem =
                "DISPLAY and PULSE_SERVER must name the private test servers: run this test "
                "under scripts/with-test-servers";
            FAIL() << g_problem;
        }
        m_windowManager = std::make_unique<WindowManager>();
        if (!m_windowManager->start()) {
            g_problem = "window manager: " + m_windowManager->error().toStdString();
            FAIL() << g_problem;
        }
        g_problem.clear();
    }
    void TearDown() override { m_windowManager.reset(); }

private:
    std::unique_ptr<WindowManager> m_windowManager;
};

[[maybe_unused]] const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
}  // namespace

std::string desktopProblem() { return g_problem; }
