#pragma once

// The raw results of one benchmark run and their medians. bench/run and kelto-bench-start
// write them as tab-separated lines:
//   <figure> <case> <player> <run> <value>   one measurement (run 0: a warm-up, not counted)
//   fail <case> <player> <run> <why>         a run that failed: counts against each figure of
//                                            the case that this run gave no value
//   note <figure> <case> <player> <text>     why a figure is missing ("n/a: <text>")
//   meta <key> <text>                        printed in the report's head
// Thread rules: none (one thread).

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Cell {
    std::vector<double> values;
    std::vector<std::string> runs;  // the run of each value
    int failed = 0;
    std::string why;  // the first failure or note
    std::optional<double> median() const;
};

class BenchResults {
public:
    // False if the file cannot be read; malformed lines are skipped.
    bool load(const std::string& path);

    // Nullopt: neither a value nor a failure nor a note.
    std::optional<Cell> cell(const std::string& figure, const std::string& caseName,
                             const std::string& player) const;
    std::optional<double> median(const std::string& figure, const std::string& caseName,
                                 const std::string& player) const;
    const std::vector<std::pair<std::string, std::string>>& meta() const { return m_meta; }

private:
    std::map<std::string, Cell> m_cells;  // key: figure \t case \t player
    // case \t player -> (run, why)
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_failures;
    std::vector<std::pair<std::string, std::string>> m_meta;
};
