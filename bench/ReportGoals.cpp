#include "ReportGoals.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

namespace {
const char* const kOurs = "kelto";

std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

class Goals {
public:
    explicit Goals(const BenchResults& r) : m_r(r) {}

    std::optional<double> ours(const char* figure, const char* caseName) const {
        return m_r.median(figure, caseName, kOurs);
    }
    std::optional<double> of(const char* figure, const char* caseName, const char* player) const {
        return m_r.median(figure, caseName, player);
    }

    // One goal over several figures: met when every one is present and passes.
    void check(const std::string& goal,
               const std::vector<std::pair<std::string, std::optional<double>>>& figures,
               const std::function<bool(double)>& passes, int decimals) {
        bool met = !figures.empty();
        std::string detail;
        for (const auto& [name, value] : figures) {
            if (!detail.empty()) detail += ", ";
            detail += name + " " + (value ? fixed(*value, decimals) : std::string("n/a"));
            met = met && value && passes(*value);
        }
        m_out << "- " << (met ? "met" : "**MISSED**") << ": " << goal << " (" << detail << ")\n";
    }

    std::string text() const { return m_out.str(); }

private:
    const BenchResults& m_r;
    std::ostringstream m_out;
};

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
}

std::optional<double> difference(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return std::nullopt;
    return *a - *b;
}
}  // namespace

std::string goalsMarkdown(const BenchResults& results) {
    Goals g(results);
    const char* fixtures[] = {"cbr", "vbr", "vbr-notag", "wav", "3min"};
    std::vector<std::pair<std::string, std::optional<double>>> first, error;
    for (const char* f : fixtures) first.emplace_back(f, g.ours("first_audio_ms", f));
    for (const char* f : {"cbr", "vbr", "vbr-notag", "wav"})
        error.emplace_back(f, g.ours("start_error_ms", f));

    g.check(
        "first audio <= 60 ms after exec, ms", first, [](double v) { return v <= 60; }, 1);
    g.check(
        "start-offset error <= 1 ms for every fixture kind, ms", error,
        [](double v) { return std::fabs(v) <= 1; }, 2);
    const auto mpg123Cpu = g.of("cpu_s_per_min", "shown", "mpg123");
    g.check(
        "CPU per minute <= 0.7 x mpg123's, shown and hidden, x",
        {{"shown", ratio(g.ours("cpu_s_per_min", "shown"), mpg123Cpu)},
         {"hidden", ratio(g.ours("cpu_s_per_min", "hidden"), mpg123Cpu)}},
        [](double v) { return v <= 0.7; }, 2);
    g.check(
        "< 25 context switches/s while playing, shown and hidden",
        {{"shown", g.ours("cs_per_s", "playing")}, {"hidden", g.ours("cs_per_s", "hidden")}},
        [](double v) { return v < 25; }, 1);
    g.check(
        "no context switches while paused, shown and hidden",
        {{"shown", g.ours("cs_per_s", "paused")}, {"hidden", g.ours("cs_per_s", "hidden-paused")}},
        [](double v) { return v == 0; }, 1);
    g.check(
        "peak RSS <= 40 MiB",
        {{"3-min MP3", g.ours("rss_mib", "playing")}, {"2-h MP3", g.ours("rss_mib", "2h")}},
        [](double v) { return v <= 40; }, 1);
    g.check(
        "the 2-h MP3 adds < 150 ms to the first audio, ms",
        {{"2 h - 3 min",
          difference(g.ours("first_audio_ms", "2h"), g.ours("first_audio_ms", "3min"))}},
        [](double v) { return v < 150; }, 1);
    g.check(
        "a start 60 s before the end of the 2-h MP3 is as exact as near its start (<= 1 ms)",
        {{"near the end", g.ours("start_error_ms", "2h-end")},
         {"at 37.25 s", g.ours("start_error_ms", "2h")}},
        [](double v) { return std::fabs(v) <= 1; }, 2);
    return "### Goals for ours\n\n" + g.text() + "\n";
}
