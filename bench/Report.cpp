// kelto-bench-report OUT.md OUT.csv SERVER=RESULTS.tsv...: the benchmark's tables from the raw
// results of one run per sound server (format: BenchResults.h), one section per server. Each
// figure is the median of its runs, shown with its ratio to mpg123 and to the better of the
// GUI peers (Audacious, Qmmp); the goals for ours follow. Prints the Markdown and writes it
// and the CSV (its first column names the server).

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchResults.h"
#include "bench/ReportGoals.h"

namespace {
// The id is matched against the player field of the results, so it must be spelled as there; the
// label is only printed.
struct Player {
    const char* id;
    const char* label;
};
// The order here does not set the order of the rows, which comes from each table's own player
// list.
const std::vector<Player> kPlayers = {
    {"kelto", "**ours** (kelto-mp3-player)"},
    {"kelto-device", "ours, device only (kelto-bench-device)"},
    {"mpg123", "mpg123 -o pulse"},
    {"mpv", "mpv --ao=pulse"},
    {"ffplay", "ffplay -nodisp"},
    {"audacious", "Audacious -H"},
    {"qmmp", "Qmmp"},
    {"mpg123-t", "mpg123 -t (decode only)"},
    {"server", "the sound server, no stream"},
};
// The second ratio of a cell compares with whichever of these has the smaller median.
const std::vector<std::string> kGuiPeers = {"audacious", "qmmp"};

// Figure and case name, together with a player's id, form the key for the lookup in BenchResults.
// A name that does not occur in the results gives an empty cell, not an error.
struct Column {
    const char* figure;
    const char* caseName;
    const char* heading;
};

// One section of the report, filled by position in tables(), so the order of the fields matters
// there. The decimals apply to the medians in the Markdown; ratios have two decimals and the CSV
// gets one more than the Markdown.
struct Table {
    const char* title;
    const char* legend;
    std::vector<Column> columns;
    std::vector<std::string> players;
    int decimals;
    bool absolute;  // errors: the smaller magnitude is better, ratios of magnitudes
};

const std::vector<std::string> kStartPlayers = {"kelto",  "mpg123",    "mpv",
                                                "ffplay", "audacious", "qmmp"};

// Both start tables share these cases and differ only in the figure. The pointer is stored in each
// column, so it must outlive the tables, as a string literal does.
std::vector<Column> startColumns(const char* figure) {
    return {{figure, "cbr", "CBR 192k"},
            {figure, "vbr", "VBR, LAME tag"},
            {figure, "vbr-notag", "VBR, no tag"},
            {figure, "wav", "WAV"},
            {figure, "3min", "3-min MP3"},
            {figure, "2h", "2-h MP3"},
            {figure, "2h-end", "2-h MP3, 60 s before its end"}};
}

// The sections appear in this order for each server. A new figure needs only an entry here, as the
// lookup, the ratios and the CSV rows follow from its columns.
std::vector<Table> tables() {
    return {
        {"First audio: ms from exec to the first non-zero frame at the sink",
         "Asked to start at 37.250 s (the 2-h end case: 60 s before its end); Audacious and "
         "Qmmp cannot start at a place from the command line and start at 0.",
         startColumns("first_audio_ms"), kStartPlayers, 1, false},
        {"Start-offset error: ms later in the file than asked (reference: mpg123 -s, sox)",
         "mpg123 -k seeks by whole MPEG frames (26.1 ms) of the undecoded stream, encoder "
         "delay included: -k round(37.25 s / 26.12 ms).",
         startColumns("start_error_ms"), kStartPlayers, 2, true},
        {"Cost while playing the 3-min MP3",
         "CPU: seconds of CPU (schedstat, all threads) per minute of audio; cs/s: voluntary + "
         "involuntary context switches of all threads; no recording attached. Players without "
         "a window (mpg123, mpv, ffplay, Audacious -H, our device) repeat their playing and "
         "paused figures in the hidden columns. Peak RSS: VmHWM at the end of that run; for the "
         "2-h MP3, at the end of a start run (~0.2 s of sound).",
         {{"cpu_s_per_min", "shown", "CPU s/min"},
          {"cpu_s_per_min", "hidden", "CPU s/min hidden"},
          {"cs_per_s", "playing", "cs/s playing"},
          {"cs_per_s", "hidden", "cs/s hidden"},
          {"cs_per_s", "paused", "cs/s paused"},
          {"cs_per_s", "hidden-paused", "cs/s hidden + paused"},
          {"rss_mib", "playing", "peak RSS MiB"},
          {"rss_mib", "2h", "peak RSS MiB, 2-h MP3"}},
         {"kelto", "kelto-device", "mpg123", "mpv", "ffplay", "audacious", "qmmp", "mpg123-t"},
         2,
         false},
        {"The sound server's cost for each player's stream, and the sum with the player",
         "The server's processes (PulseAudio; or pipewire, pipewire-pulse and WirePlumber) "
         "over the first playing stretch of each cost run, minus the same server idle (no "
         "stream) measured at the start of that round; each player alone on the server. "
         "CPU s/min of audio and context switches/s, like the table above.",
         {{"server_cpu_s_per_min", "playing", "server CPU s/min"},
          {"server_cs_per_s", "playing", "server cs/s"},
          {"total_cpu_s_per_min", "playing", "player + server CPU s/min"},
          {"total_cs_per_s", "playing", "player + server cs/s"}},
         {"kelto", "kelto-device", "mpg123", "mpv", "ffplay", "audacious", "qmmp"},
         2,
         false},
        {"The GUI thread's longest stall, ours only",
         "ms of the longest MPRIS PlaybackStatus read (Properties.Get, served on the GUI "
         "thread; kelto-bench-stall, one read every 10 ms) from each command to the next: "
         "Play of the 3-min MP3 restored at 37.250 s (2 s), Pause (1.5 s, its checkpoint "
         "included), OpenUri of the CBR file (2 s), Alt+F4 to the exit (the real close and its "
         "save); all: the worst of the four.",
         {{"gui_stall_ms", "play", "play"},
          {"gui_stall_ms", "pause", "pause"},
          {"gui_stall_ms", "open", "change of file"},
          {"gui_stall_ms", "close", "close"},
          {"gui_stall_ms", "all", "all"}},
         {"kelto"},
         1,
         false},
        {"The click at a pause",
         "A 200 Hz sine at -3 dBFS (sine200.mp3) paused 1 s after its stream plays to the sink "
         "(ours: MPRIS Pause; mpg123 -R: PAUSE; mpv: cycle pause over its IPC socket; "
         "Audacious: audtool playback-pause; Qmmp: qmmp --pause), recorded at the monitor: the "
         "largest sample step "
         "of the last 20 ms up to the silence over the sine's own largest step in the 50 ms "
         "before. 1.5 or less is no click; a cut at the sine's peak is ~35.",
         {{"pause_click_ratio", "sine200", "click ratio"}},
         {"kelto", "mpg123", "mpv", "ffplay", "audacious", "qmmp"},
         1,
         false},
        {"The sound server idle",
         "No stream: the baseline subtracted above.",
         {{"server_cpu_s_per_min", "idle", "CPU s/min"}, {"server_cs_per_s", "idle", "cs/s"}},
         {"server"},
         2,
         false},
    };
}

// Rounds to the given decimals: 12.346 with 2 gives "12.35". snprintf() cuts text that would not
// fit the buffer.
std::string fixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

const char* labelOf(const std::string& id) {
    for (const Player& p : kPlayers)
        if (id == p.id) return p.label;
    // For an unknown id the result points into the caller's string, so it is valid only as long as
    // that string is. In table() the string belongs to the table being printed.
    return id.c_str();
}

// Turns one server's results into Markdown tables and CSV rows. table() looks up each cell once
// and hands it to cellText() and csvLine(), which both get their ratios from reference() and
// ratio(), so the two outputs agree. It keeps only a reference to the results, which must outlive
// it.
class Reporter {
public:
    explicit Reporter(const BenchResults& results) : m_results(results) {}

    // Gives what a median is divided by: mpg123's own median, or the best GUI peer's. It is
    // nullopt when there is no such median, and for absolute tables it is already a magnitude.
    std::optional<double> reference(const Column& c, bool absolute, bool gui) const {
        if (!gui) {
            auto v = m_results.median(c.figure, c.caseName, "mpg123");
            if (v && absolute) v = std::fabs(*v);
            return v;
        }
        std::optional<double> best;
        for (const std::string& p : kGuiPeers) {
            auto v = m_results.median(c.figure, c.caseName, p);
            if (!v) continue;
            if (absolute) v = std::fabs(*v);
            // Smaller is better in all these tables. Medians of 120 and 90 give 90; in an absolute
            // table -3 and 5 give 3, where a signed comparison would have chosen by direction. A
            // peer without a median is passed over, so one peer is enough.
            if (!best || *v < *best) best = v;
        }
        return best;
    }

    static std::string ratio(std::optional<double> value, std::optional<double> ref,
                             bool absolute) {
        // The dash stands for a ratio that cannot be formed: one side is missing, or the reference
        // is 0 and cannot divide. Otherwise 30 against 120 gives "0.25", and in an absolute table
        // -4 against 2 gives "2.00".
        if (!value || !ref || *ref == 0) return "–";
        return fixed((absolute ? std::fabs(*value) : *value) / *ref, 2);
    }

    void table(const Table& t, std::ostream& md, std::ostream& csv,
               const std::string& server) const {
        md << "### " << t.title << "\n\n"
           << t.legend << " Cells: median (× mpg123, × best GUI peer).\n\n| player |";
        for (const Column& c : t.columns) md << ' ' << c.heading << " |";
        md << "\n|---|";
        // Markdown needs one separator group for each column, besides the one already written for
        // the player names.
        for (size_t i = 0; i < t.columns.size(); ++i) md << "---|";
        md << '\n';
        for (const std::string& p : t.players) {
            // The row is held back until all its cells are known, because a player without any
            // result in this table gets no row. A cell that has only a note or a failure does
            // count, so the reader sees why the figure is missing.
            std::string row = std::string("| ") + labelOf(p) + " |";
            bool any = false;
            for (const Column& c : t.columns) {
                const std::optional<Cell> cell = m_results.cell(c.figure, c.caseName, p);
                any = any || cell.has_value();
                row += ' ' + cellText(cell, c, t) + " |";
                // The server's name is written first, as csvLine() begins with the second column
                // of the header. A missing cell gets no CSV row at all.
                if (cell) csvLine(csv << server << ',', c, p, *cell, t);
            }
            if (any) md << row << '\n';
        }
        md << '\n';
    }

private:
    // There are three outcomes: nothing for no cell, "n/a" with the reason for a cell without
    // values, and otherwise the median with its two ratios. With one decimal, a median of 123.44
    // against 100 for mpg123 and 200 for the best peer gives "123.4 (1.23, 0.62)".
    std::string cellText(const std::optional<Cell>& cell, const Column& c, const Table& t) const {
        if (!cell) return "";
        const std::optional<double> m = cell->median();
        if (!m) return "n/a: " + cell->why;
        std::string text = fixed(*m, t.decimals) + " (" +
                           ratio(m, reference(c, t.absolute, false), t.absolute) + ", " +
                           ratio(m, reference(c, t.absolute, true), t.absolute) + ")";
        // Shows that the median rests on fewer runs than were made: 4 values and 1 failure give
        // "[4 of 5 runs; ...]" with the first reason known.
        if (cell->failed > 0)
            text += " [" + std::to_string(cell->values.size()) + " of " +
                    std::to_string(cell->values.size() + static_cast<size_t>(cell->failed)) +
                    " runs; " + cell->why + "]";
        return text;
    }

    void csvLine(std::ostream& csv, const Column& c, const std::string& p, const Cell& cell,
                 const Table& t) const {
        const std::optional<double> m = cell.median();
        double lo = 0, hi = 0;
        if (m) {
            // A median exists only if there are values, so front() is valid here. Starting from
            // the first value matters: from 0, the minimum of positive values would stay 0.
            lo = hi = cell.values.front();
            for (double v : cell.values) lo = std::min(lo, v), hi = std::max(hi, v);
        }
        std::string why = cell.why;
        // A double quote inside the reason would end the quoted last field early. Commas may stay,
        // since the quotes enclose them.
        for (char& ch : why)
            if (ch == '"') ch = '\'';
        // The order must match the header line written in main(). Without a median, the median,
        // minimum and maximum stay empty and both ratios are dashes, but the counts and the reason
        // are still given.
        csv << c.figure << ',' << c.caseName << ',' << p << ','
            << (m ? fixed(*m, t.decimals + 1) : "") << ',' << (m ? fixed(lo, t.decimals + 1) : "")
            << ',' << (m ? fixed(hi, t.decimals + 1) : "") << ',' << cell.values.size() << ','
            << cell.failed << ',' << ratio(m, reference(c, t.absolute, false), t.absolute) << ','
            << ratio(m, reference(c, t.absolute, true), t.absolute) << ",\"" << why << "\"\n";
    }

    const BenchResults& m_results;
};
}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: kelto-bench-report OUT.md OUT.csv SERVER=RESULTS.tsv...\n";
        return 2;
    }
    std::vector<std::pair<std::string, BenchResults>> runs;
    // All results are read before any output is written, so an unreadable one ends the program
    // with the earlier report files untouched.
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        // The first '=' divides the argument, so the path may contain more of them but the
        // server's name may not: "a=x=y.tsv" gives server "a" and the file "x=y.tsv".
        const size_t eq = arg.find('=');
        BenchResults results;
        // The test for '=' must come first: npos + 1 is 0, so without it the whole argument would
        // be taken as a path.
        if (eq == std::string::npos || !results.load(arg.substr(eq + 1))) {
            std::cerr << "kelto-bench-report: cannot read " << arg << "\n";
            return 1;
        }
        runs.emplace_back(arg.substr(0, eq), std::move(results));
    }
    std::ostringstream md, csv;
    csv << "server,figure,case,player,median,min,max,runs,failed_runs,x_mpg123,x_best_gui,note\n";
    md << "## Benchmark results\n\n";
    // Sections follow the order of the arguments. The Markdown has a section for each server,
    // while the CSV collects the rows of all servers under one header.
    for (const auto& [server, results] : runs) {
        md << "## On " << server << "\n\n";
        for (const auto& [key, text] : results.meta()) md << "- " << key << ": " << text << '\n';
        md << '\n';
        // Built anew for each server, so the ratios compare players only within the same server's
        // results.
        const Reporter reporter(results);
        for (const Table& t : tables()) reporter.table(t, md, csv, server);
        md << goalsMarkdown(results);
    }
    std::string argv1 = argv[1], argv2 = argv[2];

    std::cout << md.str();
    std::ofstream(argv1) << md.str();
    std::ofstream(argv2) << csv.str();
    return 0;
}
