// SPDX-License-Identifier: Apache-2.0
// The result rows of snmpusers_bench and bench/run, read into one Results.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Time {
    int reps = 0;
    double median = 0, floor = 0, min = 0, max = 0, floor_min = 0, floor_max = 0, cpu = 0;  // ns
};
struct Io {
    double written = 0, write_calls = 0, fsyncs = 0, renames = 0, read = 0, memory = 0;
};
struct IoPair {
    Io op, floor;
};
struct Memory {
    double rss_before = 0, hwm_after = 0;  // KiB
    double growth() const { return hwm_after - rss_before; }
};
struct Instructions {
    double count = 0, seconds = 0;
};
struct FileSizes {
    double users = 0, store = 0, settings = 0;
};
using Key = std::pair<std::string, size_t>;

struct Results {
    std::map<size_t, FileSizes> files;
    std::map<Key, Time> times;    // each size on its own
    std::map<Key, Time> scaling;  // the sizes of the series in turn
    std::map<Key, IoPair> io;
    std::map<Key, std::string> replaced;
    std::map<Key, std::string> changed;
    std::map<Key, Memory> memory;
    std::map<Key, Instructions> instructions;
    std::map<Key, std::string> instructions_skipped;
    std::map<Key, std::vector<double>> scaling_cpu;  // processor time of every run of the series
    std::map<Key, std::vector<std::pair<std::string, double>>> hotspots;  // function, % of instructions
    std::vector<std::pair<std::string, std::string>> machine;
    std::set<size_t> sizes, series_sizes;

    template <typename T>
    const T* find(const std::map<Key, T>& m, const std::string& op, size_t n) const {
        auto it = m.find({op, n});
        return it == m.end() ? nullptr : &it->second;
    }
};

// Adds the rows of one results file; rows of an unknown kind or too few
// fields are skipped.
void read_results(const char* path, Results& r);

}  // namespace bench
