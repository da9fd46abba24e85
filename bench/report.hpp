// SPDX-License-Identifier: Apache-2.0
// docs/benchmarks.md from the results: each section of the report is one
// member of Report, written to its output in report order.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "format.hpp"
#include "operations.hpp"
#include "results.hpp"
#include "table.hpp"

namespace bench {

inline const Operation& op_named(const std::string& key) { return *find_operation(key); }
inline std::string label(const std::string& key) { return op_named(key).label; }

// Growth of a figure between consecutive sizes from 1,000 users up.
struct Growth {
    double worst_step = 0;  // figure ratio / users ratio, worst consecutive pair
    double overall = 0;     // f(largest) / f(1,000)
    size_t from = 0, to = 0;
    bool ok = false;
};

struct Report {
    const Results& r;
    std::FILE* out;
    std::vector<size_t> main_sizes;  // sizes every operation was timed at

    // The text (report.cpp)
    void header();
    void method();
    // The tables of figures (report_tables.cpp)
    void controllers();
    void times(const std::string& image);
    void io();
    void instructions();
    void memory();
    // Growth with the users and the targets (report_scale.cpp)
    void scale();
    void targets();
    // What the figures show (report_findings.cpp)
    void findings();

    // Writes the plot's data to `path` (plot_data.cpp).
    void plot_data(const std::string& path) const;

    void line(const std::string& text = "") { std::fprintf(out, "%s\n", text.c_str()); }
    void print(const Table& table) { std::fputs(table.markdown().c_str(), out); }

    std::vector<std::string> keys_of(std::initializer_list<Group> groups) const;
    std::vector<size_t> sizes_of(const std::string& key) const;   // timed on its own
    std::vector<size_t> series_of(const std::string& key) const;  // timed in the series
    double typical_rss() const;
    double largest_read(const Operation& op, size_t n) const;
    double tokenising_share(const std::string& key, size_t& at) const;
    size_t largest_hotspot_size(const std::string& key) const;  // 0: none

private:
    void io_table(size_t n);
    void hotspots();
    void linear_target();
    void spread();
    void add_target();
    void ten_thousand_target();
    std::string read_passes(const std::string& key, size_t n) const;
    void memory_target();
    void repeated_work();
    Growth growth(const std::string& key) const;
    Growth fastest_growth(const std::string& key) const;
    Growth instruction_growth(const std::string& key) const;
};

// A table whose first column names the row and whose other columns are the
// sizes, headed by `header_of(size)`.
template <typename F>
Table size_table(const std::string& first, const std::vector<size_t>& sizes, F&& header_of) {
    Table table;
    table.column(first, Align::left);
    for (size_t n : sizes) {
        table.column(header_of(n));
    }
    return table;
}

}  // namespace bench
