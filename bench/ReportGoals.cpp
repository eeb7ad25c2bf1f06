/*
 * Turns the medians of a benchmark run into a Markdown list of pass or fail lines. goalsMarkdown
 * looks figures up through Goals, combines them with ratio or difference where a goal is relative,
 * and hands each group to check, which appends one line to a shared stream, so the calls set the
 * order of the list. A missing median travels as an empty optional through the arithmetic into
 * check, where it shows as n/a and misses the goal. Goals are judged on unrounded values; rounding
 * is for display only.
 */
#include "bench/ReportGoals.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {
const char* const kOurs = "kelto";

// The asterisk in the format takes the precision from decimals: 1.256 with 2 gives 1.26. Text
// beyond 63 characters is cut, not written past the buffer.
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
        // A goal with no figures starts as missed, so it cannot pass on nothing.
        bool met = !figures.empty();
        std::string detail;
        for (const auto& [name, value] : figures) {
            if (!detail.empty()) detail += ", ";
            detail += name + " " + (value ? fixed(*value, decimals) : std::string("n/a"));
            // The order matters: value is tested before it is dereferenced. After a failure passes
            // is no longer called, but the loop goes on so that the line still lists the remaining
            // figures.
            met = met && value && passes(*value);
        }
        m_out << "- " << (met ? "met" : "**MISSED**") << ": " << goal << " (" << detail << ")\n";
    }

    std::string text() const { return m_out.str(); }

private:
    // Held by reference, so the results must outlive this object.
    const BenchResults& m_r;
    std::ostringstream m_out;
};

// A zero divisor gives no ratio, so the goal is missed with n/a instead of judging an infinity. A
// zero numerator is valid and gives 0.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b == 0) return std::nullopt;
    return *a / *b;
}

// The sign is kept: 48 less 50 is -2, which passes an upper limit such as 10.
std::optional<double> difference(std::optional<double> a, std::optional<double> b) {
    if (!a || !b) return std::nullopt;
    return *a - *b;
}
}  // namespace

std::string goalsMarkdown(const BenchResults& results) {
    Goals g(results);
    const char* peers[] = {"mpg123", "mpv", "ffplay", "audacious", "qmmp"};
    // The floor comes from the shown case alone and divides the hidden figure too; without it both
    // ratios are empty.
    const auto floor = g.of("cpu_s_per_min", "shown", "mpg123-t");
    g.check(
        "CPU per minute <= 1.5 x the decode-only floor (mpg123 -t), shown and hidden, x",
        {{"shown", ratio(g.ours("cpu_s_per_min", "shown"), floor)},
         {"hidden", ratio(g.ours("cpu_s_per_min", "hidden"), floor)}},
        [](double v) { return v <= 1.5; }, 2);
    g.check(
        "<= 5 context switches/s while playing, shown and hidden",
        {{"shown", g.ours("cs_per_s", "playing")}, {"hidden", g.ours("cs_per_s", "hidden")}},
        [](double v) { return v <= 5; }, 1);
    // The comparison is exact: a median of 0.04 prints as 0.0 and still misses.
    g.check(
        "no context switches while paused, shown and hidden",
        {{"shown", g.ours("cs_per_s", "paused")}, {"hidden", g.ours("cs_per_s", "hidden-paused")}},
        [](double v) { return v == 0; }, 1);
    g.check(
        "first audio for the 3-min MP3 <= 2 x mpg123's, x",
        {{"3-min MP3",
          ratio(g.ours("first_audio_ms", "3min"), g.of("first_audio_ms", "3min", "mpg123"))}},
        [](double v) { return v <= 2; }, 2);
    g.check(
        "the 2-h MP3 adds <= 10 ms to the first audio near its start, ms",
        {{"2 h - 3 min",
          difference(g.ours("first_audio_ms", "2h"), g.ours("first_audio_ms", "3min"))}},
        [](double v) { return v <= 10; }, 1);
    std::vector<std::pair<std::string, std::optional<double>>> exact;
    for (const char* f : {"cbr", "vbr", "vbr-notag", "wav", "3min", "2h", "2h-end"})
        exact.emplace_back(f, g.ours("start_error_ms", f));
    // The limit is on the size of the error, so -1.5 misses just as 1.5 does, while the printed
    // figure keeps its sign.
    g.check(
        "every start exact (<= 1 ms; 0 is to the sample), ms", exact,
        [](double v) { return std::fabs(v) <= 1; }, 2);
    g.check(
        "peak RSS <= 28 MiB",
        {{"3-min MP3", g.ours("rss_mib", "playing")}, {"2-h MP3", g.ours("rss_mib", "2h")}},
        [](double v) { return v <= 28; }, 1);
    // The server's figures for our stream against the lowest of the peers' (ratio <= 1).
    for (const char* figure : {"server_cpu_s_per_min", "server_cs_per_s"}) {
        std::optional<double> best;
        for (const char* p : peers) {
            const auto v = g.of(figure, "playing", p);
            // Peers without a median are skipped: none, 0.9, 0.7 leaves 0.7. If no peer has one,
            // best stays empty and the goal is missed.
            if (v && (!best || *v < *best)) best = v;
        }
        const auto ours = g.ours(figure, "playing");
        const bool cpu = std::string(figure) == "server_cpu_s_per_min";
        // The test ignores its argument and compares the captured pair, so it answers the same for
        // both figures listed. A tie counts as met.
        g.check(
            std::string("the server's ") + (cpu ? "CPU" : "context switches") +
                " for our stream the lowest of all players (ours, lowest peer)",
            {{"ours", ours}, {"lowest peer", best}},
            [ours, best](double) { return ours && best && *ours <= *best; }, 3);
    }
    g.check(
        "ours + the server <= half of mpg123 + the server, CPU and context switches, x",
        {{"CPU", ratio(g.ours("total_cpu_s_per_min", "playing"),
                       g.of("total_cpu_s_per_min", "playing", "mpg123"))},
         {"cs",
          ratio(g.ours("total_cs_per_s", "playing"), g.of("total_cs_per_s", "playing", "mpg123"))}},
        [](double v) { return v <= 0.5; }, 2);
    g.check(
        "no click at a pause: the step into the silence <= 1.5 x the sine's own, x",
        {{"200 Hz sine", g.ours("pause_click_ratio", "sine200")}},
        [](double v) { return v <= 1.5; }, 1);
    // Each goal line already ends in a newline, so the one added here leaves a blank line that
    // closes the list.
    return "### Goals for ours\n\n" + g.text() + "\n";
}
