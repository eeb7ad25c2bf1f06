#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

// Every test binary gets a QApplication, offscreen unless the test asks for a real display.
int main(int argc, char** argv) {
    // Line by line into ctest's pipe: a binary killed at its timeout has then said which test
    // it was in, instead of leaving its whole output in a buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
