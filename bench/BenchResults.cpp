/*
 * load() sorts the lines into two maps: values and notes under figure, case and player, failures
 * under case and player alone, since a failed run names no figure. cell() joins the two at each
 * lookup, and median() works on that joined cell. Loading a second file adds to what is already
 * held.
 */
#include "bench/BenchResults.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {
// The last field takes the rest of the line, tabs included, so a reason may contain tabs. A line
// with too few tabs gives fewer fields, by which load() knows it as malformed.
std::vector<std::string> splitTabs(const std::string& line, size_t maxFields) {
    std::vector<std::string> fields;
    size_t from = 0;
    while (fields.size() + 1 < maxFields) {
        const size_t tab = line.find('\t', from);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

// The parts come from fields split at tabs, so none contains one and two different triples cannot
// give the same key.
std::string key(const std::string& a, const std::string& b, const std::string& c) {
    return a + '\t' + b + '\t' + c;
}
}  // namespace

std::optional<double> Cell::median() const {
    if (values.empty()) return std::nullopt;
    // A copy is sorted because values and runs must stay in step. 4, 1, 3 gives 3; 4, 1, 3, 2
    // gives (2 + 3) / 2 = 2.5.
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

bool BenchResults::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("meta\t", 0) == 0) {
            const auto f = splitTabs(line, 3);
            if (f.size() == 3) m_meta.emplace_back(f[1], f[2]);
        } else if (line.rfind("note\t", 0) == 0) {
            const auto f = splitTabs(line, 5);
            if (f.size() == 5) {
                Cell& c = m_cells[key(f[1], f[2], f[3])];
                // The first note wins, and being stored in the cell it also goes before any
                // failure's reason in cell().
                if (c.why.empty()) c.why = f[4];
            }
        } else if (line.rfind("fail\t", 0) == 0) {
            const auto f = splitTabs(line, 5);
            if (f.size() == 5 && f[3] != "0")
                m_failures[f[1] + '\t' + f[2]].emplace_back(f[3], f[4]);
        } else {
            const auto f = splitTabs(line, 5);
            if (f.size() != 5 || f[3] == "0") continue;  // run 0: the warm-up
            std::istringstream number(f[4]);
            double value = 0;
            // Text that does not begin with a number is skipped, before an empty cell can be
            // created for it.
            if (!(number >> value)) continue;
            Cell& c = m_cells[key(f[0], f[1], f[2])];
            c.values.push_back(value);
            c.runs.push_back(f[3]);
        }
    }
    return true;
}

std::optional<Cell> BenchResults::cell(const std::string& figure, const std::string& caseName,
                                       const std::string& player) const {
    const auto found = m_cells.find(key(figure, caseName, player));
    const auto failures = m_failures.find(caseName + '\t' + player);
    if (found == m_cells.end() && failures == m_failures.end()) return std::nullopt;
    Cell c = found != m_cells.end() ? found->second : Cell{};
    if (failures != m_failures.end()) {
        for (const auto& [run, why] : failures->second) {
            // With values from runs 1 and 3 and failures of runs 2 and 3, only run 2 counts as
            // failed: run 3 had already given this figure.
            if (std::find(c.runs.begin(), c.runs.end(), run) != c.runs.end()) continue;
            ++c.failed;
            if (c.why.empty()) c.why = why;
        }
    }
    return c;
}

std::optional<double> BenchResults::median(const std::string& figure, const std::string& caseName,
                                           const std::string& player) const {
    const std::optional<Cell> c = cell(figure, caseName, player);
    return c ? c->median() : std::nullopt;
}
