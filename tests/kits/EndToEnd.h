#pragma once

// The fixture of every end-to-end test, and small helpers they share.

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <ostream>

#include "tests/kits/E2eEnvironment.h"
#include "tests/kits/QtPrinters.h"

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string problem = desktopProblem();
        ASSERT_TRUE(problem.empty()) << problem;
    }
};

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// A settings entry as an integer; nullopt if missing or not a number.
inline std::optional<int> intEntry(const std::map<QString, QString>& ini, const QString& key) {
    const auto it = ini.find(key);
    if (it == ini.end()) return std::nullopt;
    bool ok = false;
    const int value = it->second.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

inline QString entry(const std::map<QString, QString>& ini, const QString& key) {
    const auto it = ini.find(key);
    return it == ini.end() ? QStringLiteral("<missing>") : it->second;
}

// Failure messages (gtest's printing of values is QtPrinters.h's).
inline std::ostream& operator<<(std::ostream& out, const QString& s) {
    return out << s.toStdString();
}
