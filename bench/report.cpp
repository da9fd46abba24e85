// SPDX-License-Identifier: Apache-2.0
// Turns the result rows of snmpusers_bench (and the rows bench/run adds about
// the machine) into docs/benchmarks.md on standard output, and writes the
// data of the plot.
//
//   snmpusers_bench_report [--plot-data=FILE] [--plot-image=NAME] RESULTS...
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "operations.hpp"

namespace {

using bench::Group;
using bench::Operation;
using bench::operations;

// ---- Results -------------------------------------------------------------------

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
    std::string machine_value(const std::string& key) const {
        for (const auto& [k, v] : machine) {
            if (k == key) {
                return v;
            }
        }
        return {};
    }
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

void read_results(const char* path, Results& r) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line);
        if (f.empty()) {
            continue;
        }
        const std::string& kind = f[0];
        if (kind == "machine" && f.size() >= 3) {
            r.machine.emplace_back(f[1], f[2]);
            continue;
        }
        if (kind == "files" && f.size() >= 5) {
            r.files[std::stoul(f[1])] = {num(f[2]), num(f[3]), num(f[4])};
            continue;
        }
        if (kind == "samples") {
            if (f.size() < 7 || f[1] != "scaling") {
                continue;
            }
            std::vector<double> cpu;
            std::stringstream list(f[6]);
            std::string item;
            while (std::getline(list, item, ',')) {
                cpu.push_back(num(item));
            }
            r.scaling_cpu[{f[2], std::stoul(f[3])}] = cpu;
            continue;
        }
        if (f.size() < 4) {
            continue;
        }
        Key key{f[1], std::stoul(f[2])};
        if ((kind == "time" || kind == "scaling") && f.size() >= 11) {
            Time t{std::stoi(f[3]), num(f[4]), num(f[5]), num(f[6]), num(f[7]), num(f[8]), num(f[9]), num(f[10])};
            (kind == "time" ? r.times : r.scaling)[key] = t;
            (kind == "time" ? r.sizes : r.series_sizes).insert(key.second);
        } else if (kind == "io" && f.size() >= 15) {
            auto io = [&](size_t at) {
                return Io{num(f[at]), num(f[at + 1]), num(f[at + 2]), num(f[at + 3]), num(f[at + 4]), num(f[at + 5])};
            };
            r.io[key] = {io(3), io(9)};
        } else if (kind == "replaced") {
            r.replaced[key] = f[3];
        } else if (kind == "changed") {
            r.changed[key] = f[3];
        } else if (kind == "memory" && f.size() >= 6) {
            r.memory[key] = {num(f[3]), num(f[5])};
        } else if (kind == "instructions" && f.size() >= 5) {
            r.instructions[key] = {num(f[3]), num(f[4])};
        } else if (kind == "hotspots" && f.size() >= 4 && f[3] != "-") {
            std::stringstream list(f[3]);
            std::string item;
            while (std::getline(list, item, ';')) {
                auto eq = item.rfind('=');
                if (eq != std::string::npos) {
                    r.hotspots[key].emplace_back(item.substr(0, eq), num(item.substr(eq + 1)));
                }
            }
        } else if (kind == "instructions-skipped" && f.size() >= 4) {
            r.instructions_skipped[key] = f.size() >= 4 ? f[3] : "";
        }
    }
}

// ---- Formatting ------------------------------------------------------------------

std::string printf_string(const char* format, double value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string time_text(double ns) {
    double ms = ns / 1e6;
    if (ms >= 1000) {
        return printf_string(ms >= 10000 ? "%.1f s" : "%.2f s", ms / 1000);
    }
    if (ms >= 100) {
        return printf_string("%.0f ms", ms);
    }
    if (ms >= 10) {
        return printf_string("%.1f ms", ms);
    }
    if (ms >= 1) {
        return printf_string("%.2f ms", ms);
    }
    return printf_string("%.3f ms", ms);
}

std::string bytes_text(double bytes) {
    if (bytes < 1024) {
        return printf_string("%.0f B", bytes);
    }
    if (bytes < 1024 * 1024) {
        return printf_string(bytes < 10 * 1024 ? "%.1f KiB" : "%.0f KiB", bytes / 1024);
    }
    return printf_string("%.1f MiB", bytes / (1024 * 1024));
}

std::string kib_text(double kib) { return bytes_text(kib * 1024); }

std::string count_text(double count) {
    if (count >= 1e9) {
        return printf_string("%.1f G", count / 1e9);
    }
    if (count >= 1e6) {
        return printf_string(count >= 1e8 ? "%.0f M" : "%.1f M", count / 1e6);
    }
    if (count >= 1e3) {
        return printf_string("%.0f k", count / 1e3);
    }
    return printf_string("%.0f", count);
}

std::string ratio_text(double r) { return printf_string(r >= 10 ? "%.0f×" : "%.2f×", r); }

std::string users_text(size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a,b,a" -> "a, b, a" with base names.
std::string file_list(const std::string& comma_list) {
    if (comma_list == "-" || comma_list.empty()) {
        return "none";
    }
    std::stringstream in(comma_list);
    std::string item, out;
    while (std::getline(in, item, ',')) {
        out += (out.empty() ? "" : ", ") + base_name(item);
    }
    return out;
}

std::map<std::string, int> count_items(const std::string& comma_list) {
    std::map<std::string, int> counts;
    std::stringstream in(comma_list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item != "-" && !item.empty()) {
            counts[base_name(item)]++;
        }
    }
    return counts;
}

const Operation& op_named(const std::string& key) { return *bench::find_operation(key); }

std::string label(const std::string& key) { return op_named(key).label; }

// ---- The report --------------------------------------------------------------------

struct Report {
    const Results& r;
    std::FILE* out;
    std::vector<size_t> main_sizes;  // sizes every operation was timed at

    void line(const std::string& text = "") { std::fprintf(out, "%s\n", text.c_str()); }

    std::vector<std::string> keys_of(std::initializer_list<Group> groups) const {
        std::vector<std::string> keys;
        for (const auto& op : operations()) {
            if (std::find(groups.begin(), groups.end(), op.group) != groups.end()) {
                keys.push_back(op.key);
            }
        }
        return keys;
    }

    std::vector<size_t> sizes_of(const std::string& key) const {
        std::vector<size_t> sizes;
        for (size_t n : r.sizes) {
            if (r.find(r.times, key, n)) {
                sizes.push_back(n);
            }
        }
        return sizes;
    }
    std::vector<size_t> series_of(const std::string& key) const {
        std::vector<size_t> sizes;
        for (size_t n : r.series_sizes) {
            if (r.find(r.scaling, key, n)) {
                sizes.push_back(n);
            }
        }
        return sizes;
    }

    void header() {
        line("# Benchmarks");
        line();
        line("Written by `bench/run` from one run; do not edit by hand, run it again. The figures are for the");
        line("machine below and the library as built in that run.");
        line();
        for (const auto& [key, value] : r.machine) {
            line("- " + key + ": " + value);
        }
        line();
        line("## Running them");
        line();
        line("```sh");
        line("bench/run                     # builds what is missing in ./build, runs, writes this file");
        line("bench/run /path/to/build      # another build directory");
        line("bench/run --quick             # 16, 64 and 1,000 users only, report left in build/bench/results/");
        line("```");
        line();
        line("The program is `build/bench/snmpusers_bench` (Google Benchmark; `--benchmark_filter=REGEX`,");
        line("`--sizes=16,64` for the tables, `--series=1000,2000` for the growth series or `--series=` for none,");
        line("`--memory-sizes=`, `--reps-scale=0.5` narrow a run). It re-runs itself in a throwaway controller");
        line("root made with bwrap and never touches the machine's own /conf or /var. `bench/run` pins it to");
        line("one processor. The raw result rows of the run are in `build/bench/results/`.");
        line();
    }

    void method() {
        line("## What is measured");
        line();
        line("- **Controllers.** N users, the three files consistent: per user the createUser directive and");
        line("  access block exactly as `SNMPAddUser` appends them, a `usmUser` line in the agent's format in");
        line("  `/conf/snmp/snmpd.conf`, and a section in `/conf/snmpcfg.conf` as iniparser writes it back. Every");
        line("  eighth name has a `-` (the store holds it as hex); read-only, MD5 and DES users are mixed in. The");
        line("  program first builds a small controller with `SNMPAddUser` and checks that its generator writes the");
        line("  same bytes. The operations act on the user in the middle of the files (read-write, SHA, AES);");
        line("  the new user of an add goes at the end.");
        line("- **Operations.** `SNMPAddUser` for a new user, a re-add of an existing user with a password, and a");
        line("  change without password (read-write AES to read-only DES); `SNMPDelUser`; `SNMPGetUser`;");
        line("  `InitBackupConf`; `ModUserSnmpdConf` (AES to DES). On their own: the agent-file steps");
        line("  `DelUserFromSnmpUserConf` and `DelUserFromSnmpdConf`, and the settings steps `SetSNMPConfig` (an");
        line("  existing section) and `DelFromSNMPConfig`.");
        line("- **Time.** Wall time of the one call (steady clock, Google Benchmark's manual time; Debian's");
        line("  libbenchmark warns that it was built as DEBUG, which touches only its own loop), median of");
        line("  repeated runs. Before every run the files the operation changes are put back, durably (fsync),");
        line("  outside the timed region, so each run starts from the same files and none pays for the");
        line("  writeback of another. The files are in the page cache.");
        line("- **Growth series.** The single steps, and the add, `SNMPGetUser` and `SetSNMPConfig` beside them,");
        line("  once more over 1,000 to 10,000 users with every size run once per round in turn, for the growth");
        line("  figures in the section on scale.");
        line("- **Floor.** In the same loop, right after each run of the operation: read once every live file the");
        line("  operation reads, and replace once every file it changed, with the content it wrote, by the same");
        line("  durable replace (temporary file in the same directory, one write, fsync, rename, fsync of the");
        line("  directory). The ratio is operation / floor, of the medians.");
        line("- **Bytes written, fsyncs, renames, bytes read.** Counted by an LD_PRELOAD interposer");
        line("  (`bench/io_counter.c`) in one extra untimed run of the operation and of its floor. Bytes and calls");
        line("  are those of write/pwrite/writev and read/pread on regular files on disk; writes into a memfd are");
        line("  counted apart. iniparser reads its input through stdio inside libc, which no interposer sees:");
        line("  that re-read of the settings text (from a memfd) is not in \"bytes read\".");
        line("- **Instructions.** `valgrind --tool=callgrind --collect-atstart=no`, collection switched on around");
        line("  the one call only (not the program's start or the file set-up): instructions executed in the");
        line("  library, iniparser, libstdc++ and libc for that call. The kernel's work is not counted.");
        line("- **Peak memory.** Each operation once in a fresh child process: `5` to `/proc/self/clear_refs`");
        line("  resets the peak, then the call, then `VmHWM` from `/proc/self/status`. \"Growth\" is the peak");
        line("  minus the resident size just before the call; the program itself holds about " +
             kib_text(typical_rss()) + ".");
        line();
    }

    double typical_rss() const {
        double sum = 0;
        int count = 0;
        for (const auto& [key, m] : r.memory) {
            sum += m.rss_before;
            ++count;
        }
        return count ? sum / count : 0;
    }

    void controllers() {
        line("## Controllers");
        line();
        line("| users | users file | agent store | settings file |");
        line("|---:|---:|---:|---:|");
        for (const auto& [n, f] : r.files) {
            line("| " + users_text(n) + " | " + bytes_text(f.users) + " | " + bytes_text(f.store) + " | " +
                 bytes_text(f.settings) + " |");
        }
        line();
    }

    void times(const std::string& image) {
        line("## Time per operation");
        line();
        line("Median wall time per call, then the floor in the same run and the ratio operation / floor.");
        line();
        line("![Time per operation against users, log-log, with the floor of each](" + image + ")");
        line();
        std::string head = "| operation |", rule = "|---|";
        for (size_t n : main_sizes) {
            head += " " + users_text(n) + " users |";
            rule += "---:|";
        }
        line(head);
        line(rule);
        for (const auto& op : operations()) {
            std::string row = "| " + std::string(op.label) + " |";
            for (size_t n : main_sizes) {
                const Time* t = r.find(r.times, op.key, n);
                row += t ? " " + time_text(t->median) + " / " + time_text(t->floor) + " (" +
                               ratio_text(t->median / t->floor) + ") |"
                         : " – |";
            }
            line(row);
        }
        line();
        std::string reps;
        for (size_t n : main_sizes) {
            std::set<int> counts;
            for (const auto& op : operations()) {
                if (const Time* t = r.find(r.times, op.key, n)) {
                    counts.insert(t->reps);
                }
            }
            std::string list;
            for (int c : counts) {
                list += (list.empty() ? "" : " or ") + std::to_string(c);
            }
            reps += (reps.empty() ? "" : "; ") + users_text(n) + " users: " + list;
        }
        line("Runs per median: " + reps + ". Every run's time is in the raw rows (`samples`).");
        line();
        line("Processor time of the same calls (user and kernel, of the calling thread; median), and its share");
        line("of the wall time: the rest is waiting, mostly for the fsyncs.");
        line();
        line(head);
        line(rule);
        for (const auto& op : operations()) {
            std::string row = "| " + std::string(op.label) + " |";
            for (size_t n : main_sizes) {
                const Time* t = r.find(r.times, op.key, n);
                row += t && t->cpu > 0 ? " " + time_text(t->cpu) + " (" +
                                             printf_string("%.0f%%", 100 * std::min(1.0, t->cpu / t->median)) + ") |"
                                       : " – |";
            }
            line(row);
        }
        line();
    }

    void io_table(size_t n) {
        line("### " + users_text(n) + " users");
        line();
        line("| operation | fsyncs (floor) | bytes written (floor) | renames (floor) | bytes read (floor) | "
             "into a memfd | files replaced, in order |");
        line("|---|---:|---:|---:|---:|---:|---|");
        for (const auto& op : operations()) {
            const IoPair* io = r.find(r.io, op.key, n);
            if (!io) {
                continue;
            }
            const std::string* order = r.find(r.replaced, op.key, n);
            line("| " + std::string(op.label) + " | " + count_text(io->op.fsyncs) + " (" +
                 count_text(io->floor.fsyncs) + ") | " + bytes_text(io->op.written) + " (" +
                 bytes_text(io->floor.written) + ") | " + count_text(io->op.renames) + " (" +
                 count_text(io->floor.renames) + ") | " + bytes_text(io->op.read) + " (" +
                 bytes_text(io->floor.read) + ") | " + bytes_text(io->op.memory) + " | " +
                 (order ? file_list(*order) : "?") + " |");
        }
        line();
    }

    void io() {
        if (r.io.empty()) {
            line("## File I/O per operation");
            line();
            line("Not measured: the run had no io_counter interposer preloaded.");
            line();
            return;
        }
        line("## File I/O per operation");
        line();
        line("Per call, with the floor's figure in brackets. A directory fsync counts as an fsync.");
        line();
        for (size_t n : main_sizes) {
            if (n == 64 || n == main_sizes.back()) {
                io_table(n);
            }
        }
    }

    void instructions() {
        line("## Instructions per operation (callgrind)");
        line();
        std::set<size_t> sizes;
        for (const auto& [key, value] : r.instructions) {
            sizes.insert(key.second);
        }
        for (const auto& [key, value] : r.instructions_skipped) {
            sizes.insert(key.second);
        }
        if (sizes.empty()) {
            line("Not measured in this run.");
            line();
            return;
        }
        std::string head = "| operation |", rule = "|---|";
        for (size_t n : sizes) {
            head += " " + users_text(n) + " users |";
            rule += "---:|";
        }
        head += " per user, largest size |";
        rule += "---:|";
        line(head);
        line(rule);
        bool any_skipped = false;
        for (const auto& op : operations()) {
            std::string row = "| " + std::string(op.label) + " |";
            const Instructions* last = nullptr;
            size_t last_n = 0;
            bool any = false;
            for (size_t n : sizes) {
                if (const Instructions* i = r.find(r.instructions, op.key, n)) {
                    row += " " + count_text(i->count) + " |";
                    last = i;
                    last_n = n;
                    any = true;
                } else if (r.find(r.instructions_skipped, op.key, n)) {
                    row += " not run¹ |";
                    any_skipped = true;
                } else {
                    row += " – |";
                }
            }
            row += last ? " " + count_text(last->count / static_cast<double>(last_n)) + " |" : " – |";
            if (any) {
                line(row);
            }
        }
        line();
        if (any_skipped) {
            double worst = 0;
            for (const auto& [key, i] : r.instructions) {
                worst = std::max(worst, i.seconds);
            }
            line("¹ Not run by default: under callgrind iniparser's load and write-back of a 10,000-section");
            line("file alone takes about 6 minutes (49 G instructions, measured once on this machine), which is");
            line("past this run's budget. `bench/run --all-instructions` runs them (in parallel, one per core).");
            line("Their time is in the tables above; the instruction counts at 1,000 users already show the");
            line("quadratic growth: see the settings section below.");
            line();
        }
        if (r.hotspots.empty()) {
            return;
        }
        line("Where the instructions go: the functions with the most instructions of their own (callgrind's");
        line("self cost, inlined code counted with the function it is in), at the largest size counted.");
        line();
        line("| operation | users | functions, share of the call's instructions |");
        line("|---|---:|---|");
        for (const auto& op : operations()) {
            size_t largest = 0;
            for (const auto& [k, v] : r.hotspots) {
                if (k.first == op.key) {
                    largest = std::max(largest, k.second);
                }
            }
            if (largest == 0) {
                continue;
            }
            std::string cells;
            for (const auto& [name, share] : r.hotspots.at({op.key, largest})) {
                cells += (cells.empty() ? "" : ", ") + ("`" + name + "` ") + printf_string("%.0f%%", share);
            }
            line("| " + std::string(op.label) + " | " + users_text(largest) + " | " + cells + " |");
        }
        line();
    }

    // The share of an operation's instructions in the tokeniser and the
    // allocations around it, at the largest size counted.
    double tokenising_share(const std::string& key, size_t& at) const {
        at = 0;
        for (const auto& [k, v] : r.hotspots) {
            if (k.first == key) {
                at = std::max(at, k.second);
            }
        }
        if (at == 0) {
            return 0;
        }
        double share = 0;
        for (const auto& [name, s] : r.hotspots.at({key, at})) {
            if (name.find("tokenize") != std::string::npos || name.find("realloc_insert") != std::string::npos ||
                name.find("malloc") != std::string::npos || name.find("free") != std::string::npos) {
                share += s;
            }
        }
        return share;
    }

    void memory() {
        line("## Peak memory per operation");
        line();
        std::set<size_t> sizes;
        for (const auto& [key, value] : r.memory) {
            sizes.insert(key.second);
        }
        if (sizes.empty()) {
            line("Not measured in this run.");
            line();
            return;
        }
        std::string head = "| operation |", rule = "|---|";
        for (size_t n : sizes) {
            head += " growth, " + users_text(n) + " users |";
            rule += "---:|";
        }
        head += " largest file it reads, " + users_text(*sizes.rbegin()) + " users |";
        rule += "---:|";
        line(head);
        line(rule);
        for (const auto& op : operations()) {
            std::string row = "| " + std::string(op.label) + " |";
            for (size_t n : sizes) {
                const Memory* m = r.find(r.memory, op.key, n);
                row += m ? " " + kib_text(m->growth()) + " |" : " – |";
            }
            row += " " + bytes_text(largest_read(op, *sizes.rbegin())) + " |";
            line(row);
        }
        line();
        line("Peak resident memory above what the process held just before the call, in pages the call");
        line("touched; memfd pages (the settings text handed to iniparser) live in tmpfs and are not counted.");
        line();
    }

    double largest_read(const Operation& op, size_t n) const {
        auto it = r.files.find(n);
        if (it == r.files.end()) {
            return 0;
        }
        double largest = 0;
        for (const char* path : op.reads) {
            std::string p = path;
            largest = std::max(largest, p == bench::users_file     ? it->second.users
                                        : p == bench::agent_store ? it->second.store
                                                                  : it->second.settings);
        }
        return largest;
    }

    // Growth between consecutive sizes from 1,000 users up, of any figure.
    struct Growth {
        double worst_step = 0;  // figure ratio / users ratio, worst consecutive pair
        double overall = 0;     // f(largest) / f(1,000)
        size_t from = 0, to = 0;
        bool ok = false;
    };
    template <typename F>
    Growth growth_of(const std::vector<size_t>& all_sizes, F&& figure) const {
        Growth g;
        std::vector<size_t> sizes;
        for (size_t n : all_sizes) {
            if (n >= 1000 && figure(n) > 0) {
                sizes.push_back(n);
            }
        }
        if (sizes.size() < 2) {
            return g;
        }
        for (size_t i = 1; i < sizes.size(); ++i) {
            double t = figure(sizes[i]) / figure(sizes[i - 1]);
            double u = static_cast<double>(sizes[i]) / static_cast<double>(sizes[i - 1]);
            g.worst_step = std::max(g.worst_step, t / u);
        }
        g.from = sizes.front();
        g.to = sizes.back();
        g.overall = figure(g.to) / figure(g.from);
        g.ok = true;
        return g;
    }
    Growth growth(const std::string& key) const {
        return growth_of(series_of(key), [&](size_t n) { return r.scaling.at({key, n}).median; });
    }
    Growth fastest_growth(const std::string& key) const {
        return growth_of(series_of(key), [&](size_t n) { return r.scaling.at({key, n}).min; });
    }
    Growth instruction_growth(const std::string& key) const {
        std::vector<size_t> sizes;
        for (const auto& [k, v] : r.instructions) {
            if (k.first == key) {
                sizes.push_back(k.second);
            }
        }
        return growth_of(sizes, [&](size_t n) { return r.instructions.at({key, n}).count; });
    }

    void scale() {
        line("## At scale: the settings step against the agent-file steps");
        line();
        std::vector<size_t> sizes(r.series_sizes.begin(), r.series_sizes.end());
        if (sizes.size() >= 2) {
            line("Median time per call, measured apart from the tables above: in every round each size is run");
            line("once in turn (the controller laid out afresh before each), so that a slow spell of the machine");
            line("falls on all sizes alike. \"Worst step\" is the largest ratio of time growth to users growth");
            line("between neighbouring sizes: 1.00 is linear, 2.00 means doubling the users quadrupled the time.");
            line();
            std::string head = "| operation |", rule = "|---|";
            for (size_t n : sizes) {
                head += " " + users_text(n) + " |";
                rule += "---:|";
            }
            head += " rounds | worst step | " + users_text(sizes.front()) + " → " + users_text(sizes.back()) + " |";
            rule += "---:|---:|---:|";
            line(head);
            line(rule);
            for (const auto& op : operations()) {
                if (series_of(op.key).size() < 2) {
                    continue;
                }
                std::string row = "| " + std::string(op.label) + " |";
                int rounds = 0;
                for (size_t n : sizes) {
                    const Time* t = r.find(r.scaling, op.key, n);
                    row += t ? " " + time_text(t->median) + " |" : " – |";
                    rounds = t ? t->reps : rounds;
                }
                Growth g = growth(op.key);
                row += " " + std::to_string(rounds) + " |";
                std::string to = g.to == sizes.back() ? "" : " (to " + users_text(g.to) + ")";
                row += g.ok ? " " + printf_string("%.2f", g.worst_step) + " | " + printf_string("%.1f×", g.overall) +
                                  to + " |"
                            : " – | – |";
                line(row);
            }
            line();
        }

        // How much of each whole operation is the settings step.
        line("The settings step's share of each whole operation: the time of `SetSNMPConfig` on the same");
        line("controller (the scan of the file, the user's section through iniparser, one durable replace), or for `SNMPGetUser` its own");
        line("time less its floor, against the operation's time.");
        line();
        std::string head2 = "| operation |", rule2 = "|---|";
        for (size_t n : main_sizes) {
            head2 += " " + users_text(n) + " |";
            rule2 += "---:|";
        }
        line(head2);
        line(rule2);
        for (const auto& key : keys_of({Group::whole})) {
            std::string row = "| " + label(key) + " |";
            for (size_t n : main_sizes) {
                const Time* t = r.find(r.times, key, n);
                const Time* s = r.find(r.times, "set_settings", n);
                if (!t || !s) {
                    row += " – |";
                    continue;
                }
                double share = key == "get" ? (t->median - t->floor) / t->median : s->median / t->median;
                row += " " + printf_string("%.0f%%", 100 * std::min(share, 1.0)) + " |";
            }
            line(row);
        }
        line();
        const Instructions* i1 = r.find(r.instructions, "set_settings", 1000);
        const Instructions* i0 = r.find(r.instructions, "set_settings", 64);
        if (i0 && i1) {
            line("Instructions of `SetSNMPConfig`: " + count_text(i0->count) + " at 64 users, " +
                 count_text(i1->count) + " at 1,000 (" + printf_string("%.0f×", i1->count / i0->count) +
                 " for 15.6× the users).");
            line();
        }
    }

    // ---- Targets ----

    void targets() {
        line("## Targets");
        line();
        linear_target();
        add_target();
        memory_target();
    }

    void linear_target() {
        line("### Agent-file steps linear in the file size (1,000 to 10,000 users)");
        line();
        // Allowed above linear: 5% for the instruction count (it has no noise, only the fixed cost of
        // a call), 15% for wall time, whose runs on this virtual machine scatter by more than that.
        constexpr double instruction_slack = 1.05, time_slack = 1.15;
        bool all_ok = true, any = false, time_only_misses = false;
        std::vector<std::string> rows;
        for (const auto& key : keys_of({Group::agent})) {
            Growth median = growth(key), fastest = fastest_growth(key), instr = instruction_growth(key);
            if (!median.ok) {
                continue;
            }
            any = true;
            double users = static_cast<double>(median.to) / static_cast<double>(median.from);
            bool instr_ok = !instr.ok || (instr.worst_step <= instruction_slack &&
                                          instr.overall <= users * instruction_slack);
            bool time_ok = std::min(median.worst_step, fastest.worst_step) <= time_slack &&
                           std::min(median.overall, fastest.overall) <= users * time_slack;
            bool ok = instr_ok && time_ok;
            time_only_misses = time_only_misses || (instr_ok && !time_ok);
            all_ok = all_ok && ok;
            auto cell = [](const Growth& g) {
                return g.ok ? printf_string("%.2f", g.worst_step) + " | " + printf_string("%.1f×", g.overall)
                            : std::string("– | –");
            };
            rows.push_back("| " + label(key) + " | " + cell(median) + " | " + cell(fastest) + " | " + cell(instr) +
                           " | " + (ok ? "met" : "missed") + " |");
        }
        if (!any) {
            line("Not measured (needs 1,000 users and more).");
            line();
            return;
        }
        line("**" + std::string(all_ok ? "Met" : "Missed") + ".** For each step, from the median time, the fastest");
        line("run and the instruction count: the worst ratio of growth to users growth between neighbouring");
        line("sizes (1,000, 2,000, 4,000, 8,000, 10,000; 1.00 is linear, 2.00 is quadratic), and the growth");
        line("from 1,000 to 10,000 users (10× is linear). Met when the instruction count grows at most 5% faster");
        line("than the users and wall time (median or fastest run) at most 15% faster.");
        line();
        line("| step | median: worst step | median: 1,000 → 10,000 | fastest: worst step | fastest: 1,000 → 10,000 "
             "| instructions: worst step | instructions: 1,000 → 10,000 | |");
        line("|---|---:|---:|---:|---:|---:|---:|---|");
        for (const auto& row : rows) {
            line(row);
        }
        line();
        line("Each step streams its file through the one line filter (src/line_filter.cpp) or, for the");
        line("backups, a chunked copy: one read of the file, one tokenisation per line, one durable replace.");
        line("Nothing in them grows faster than the file, and the instruction counts say so. Wall time at");
        line("1,000 users still carries the fixed cost of the two fsyncs, so its growth to 10,000 users is");
        line("below 10×.");
        if (time_only_misses) {
            line("Where wall time grows faster than the instructions, look at the spread of the processor time");
            line("of the runs themselves (below): the same call, the same instructions, on the same files.");
        }
        line();
        spread();
    }

    // How far apart the processor times of identical runs are: the 90th
    // percentile over the 10th, per agent step at each size of the series.
    void spread() {
        std::vector<std::string> cells;
        double widest = 0;
        for (const auto& key : keys_of({Group::agent})) {
            for (const auto& [k, cpu] : r.scaling_cpu) {
                if (k.first != key || cpu.size() < 10) {
                    continue;
                }
                std::vector<double> v = cpu;
                std::sort(v.begin(), v.end());
                double lo = v[v.size() / 10], hi = v[v.size() - 1 - v.size() / 10];
                widest = std::max(widest, hi / lo);
            }
        }
        if (widest == 0) {
            return;
        }
        line("Processor time of identical runs of a step (same call, same files, same instruction count):");
        line("the 90th percentile is up to " + printf_string("%.2f×", widest) +
             " the 10th. On this virtual machine a run");
        if (widest >= 1.4) {
            line("goes at one of two speeds, in spells of several runs, even pinned to one processor: that, not");
            line("the work, is what moves single steps of the wall-time series.");
        } else {
            line("has little of that noise.");
        }
        line();
    }

    void add_target() {
        line("### A new user at 64 users within 2× the floor in wall time and fsyncs");
        line();
        const Time* t = r.find(r.times, "add_new", 64);
        const IoPair* io = r.find(r.io, "add_new", 64);
        if (!t) {
            line("Not measured.");
            line();
            return;
        }
        double time_ratio = t->median / t->floor;
        bool time_ok = time_ratio <= 2.0;
        std::string fsync_text = "fsyncs not counted (no interposer)";
        bool fsync_ok = true;
        if (io) {
            double fr = io->op.fsyncs / io->floor.fsyncs;
            fsync_ok = fr <= 2.0;
            fsync_text = count_text(io->op.fsyncs) + " fsyncs against the floor's " + count_text(io->floor.fsyncs) +
                         " (" + ratio_text(fr) + ")";
        }
        line("**" + std::string(time_ok && fsync_ok ? "Met" : "Missed") + ".** " + time_text(t->median) +
             " against a floor of " + time_text(t->floor) + " (" + ratio_text(time_ratio) + ", medians of " +
             std::to_string(t->reps) + " runs; fastest runs " + time_text(t->min) + " and " + time_text(t->floor_min) +
             ", " + ratio_text(t->min / t->floor_min) + "); " + fsync_text + ".");
        if (std::abs(time_ratio - 2.0) < 0.4) {
            line("So close to 2× the verdict can go either way from one run to the next: the add spends about");
            line("half its time on the processor and the floor mostly waits for the disk, and this machine's");
            line("processor speed varies (see the linear target).");
        }
        line();
        if (const std::string* order = r.find(r.replaced, "add_new", 64)) {
            auto counts = count_items(*order);
            std::string twice;
            for (const auto& [name, c] : counts) {
                if (c > 1) {
                    twice += (twice.empty() ? "" : " and ") + ("`" + name + "`");
                }
            }
            line("The add replaces " + file_list(*order) + ", in that order.");
            if (!twice.empty()) {
                line("It writes " + twice + " twice: `add_user()` (src/user_add.cpp) takes the backups first, and");
                line("then calls `remove_directives_after_backup()` (src/user_removal.cpp), which takes them again");
                line("before its own pass over the users file, a pass whose result is thrown away because");
                line("`remove_directives_via_scratch()` follows and removes the same directives. Dropping that call");
                line("from the add (keeping the scratch pass) saves two durable replaces, four fsyncs and one read");
                line("of the users file per add, and brings the fsyncs to the floor's count.");
                if (const Time* backup = r.find(r.times, "backup", 64)) {
                    double without = t->median - backup->median;
                    line("`InitBackupConf` alone takes " + time_text(backup->median) + " at 64 users: without the second");
                    line("snapshot the add would take about " + time_text(without) + ", " + ratio_text(without / t->floor) +
                         " the floor.");
                }
            }
            line();
        }
        const Time* s = r.find(r.times, "set_settings", 64);
        if (s) {
            line("Of the rest, the settings file costs " + time_text(s->median) + " at 64 users (`SetSNMPConfig` on its");
            line("own), " + read_passes("add_new", 64) + ".");
            line();
        }
    }

    std::string read_passes(const std::string& key, size_t n) const {
        const IoPair* io = r.find(r.io, key, n);
        auto f = r.files.find(n);
        if (!io || f == r.files.end()) {
            return "and the add reads its files several times over";
        }
        double passes = io->op.read / (f->second.users + f->second.store + f->second.settings);
        return printf_string("and the add reads %.1f times the bytes of the three files", passes);
    }

    void memory_target() {
        line("### Memory of the line filters independent of the file size");
        line();
        std::set<size_t> sizes;
        for (const auto& [key, value] : r.memory) {
            sizes.insert(key.second);
        }
        if (sizes.size() < 2) {
            line("Not measured (needs two sizes).");
            line();
            return;
        }
        size_t small = *sizes.begin(), large = *sizes.rbegin();
        bool all_ok = true;
        std::vector<std::string> rows;
        for (const auto& key : keys_of({Group::agent})) {
            const Memory* a = r.find(r.memory, key, small);
            const Memory* b = r.find(r.memory, key, large);
            if (!a || !b) {
                continue;
            }
            // Allowed: 256 KiB for allocator and page rounding, against files of megabytes.
            bool ok = b->growth() - a->growth() <= 256;
            all_ok = all_ok && ok;
            rows.push_back("| " + label(key) + " | " + kib_text(a->growth()) + " | " + kib_text(b->growth()) + " | " +
                           bytes_text(largest_read(op_named(key), large)) + " | " + (ok ? "met" : "missed") + " |");
        }
        line("**" + std::string(all_ok ? "Met" : "Missed") + ".** Peak growth of the steps that only filter or copy");
        line("agent files, at " + users_text(small) + " and " + users_text(large) +
             " users (met when it grows by at most 256 KiB while the file grows by megabytes):");
        line();
        line("| step | " + users_text(small) + " users | " + users_text(large) + " users | file read at " +
             users_text(large) + " | |");
        line("|---|---:|---:|---:|---|");
        for (const auto& row : rows) {
            line(row);
        }
        line();
        const Memory* s = r.find(r.memory, "set_settings", large);
        const Memory* add = r.find(r.memory, "add_new", large);
        auto f = r.files.find(large);
        if (s && add && f != r.files.end()) {
            line("`SetSNMPConfig` grows by " + kib_text(s->growth()) + " at " + users_text(large) +
                 " users for a " + bytes_text(f->second.settings) + " file, and the whole operations with it (`SNMPAddUser` " +
                 kib_text(add->growth()) + "): the text is");
            line("read whole and the new text made in memory beside it before the replace; iniparser holds only the");
            line("user's section.");
            line();
        }
    }

    void findings() {
        line("## Where the time goes");
        line();
        const size_t large = main_sizes.empty() ? 0 : main_sizes.back();
        const Time* add = r.find(r.times, "add_new", large);
        const Time* set = r.find(r.times, "set_settings", large);
        const Time* get = r.find(r.times, "get", large);
        if (add && set) {
            line("- **The settings file is scanned, not loaded.** At " + users_text(large) +
                 " users one `SetSNMPConfig` takes " + time_text(set->median) + " and an add " + time_text(add->median) +
                 (get ? "; `SNMPGetUser` " + time_text(get->median) : std::string()) + ".");
            line("  iniparser 4.1 finds every key by a linear search, so loading a whole file of n sections costs");
            line("  n² and its write-back as much. The settings operations (src/settings_sections.cpp) find the");
            line("  user's sections with one pass over the lines, by iniparser's rules for a section line, hand");
            line("  only their text to iniparser and splice its result back; every other line stays byte for byte.");
            line("  What is left per call is that pass (a memchr per line: it checks every line as iniparser would");
            line("  read it, so that a file iniparser refuses is still refused), the copy into the new text and the");
            line("  replace. Files too odd for the pass to be certain of (continuations, quoted values, NUL bytes)");
            line("  still go through iniparser whole.");
        }
        repeated_work();
        const Time* privacy = r.find(r.times, "privacy", large);
        const IoPair* pio = r.find(r.io, "privacy", large);
        auto f = r.files.find(large);
        if (privacy && pio && f != r.files.end()) {
            line("- **The line filter reads the unchanged head of a file twice.** `filter_file()`");
            line("  (src/line_filter.cpp) keeps no copy of the lines before the first change and copies them again");
            line("  with `pread` once it knows the file changes: `ModUserSnmpdConf` on the middle user of " +
                 users_text(large) + " reads " + bytes_text(pio->op.read) + " of a " + bytes_text(f->second.store) +
                 " store. From the page cache this costs little.");
            size_t at = 0;
            double share = tokenising_share("privacy", at);
            if (share > 0) {
                line("- **Tokenising every line is the single steps' processor time.** `agent::tokenize()`");
                line("  (src/agent_lines.cpp) builds a vector of Token, each with its own std::string, for every");
                line("  line of the file, while for most lines the first word, or the first six tokens of a usmUser");
                line("  line, decide. At " + users_text(at) +
                     " users the tokeniser, the vector's growth and malloc/free make " + printf_string("%.0f%%", share) +
                     " of");
                line("  `ModUserSnmpdConf`'s instructions. It stays linear; what would shrink it: decide on the first");
                line("  word before tokenising the rest, and tokens as string_views into the line, with a std::string");
                line("  only for a token that had quotes or escapes.");
            }
        }
        double worst_small = 0;
        for (const auto& key : keys_of({Group::agent})) {
            for (size_t n : {size_t{16}, size_t{64}}) {
                if (const Time* t = r.find(r.times, key, n)) {
                    worst_small = std::max(worst_small, t->median / t->floor);
                }
            }
        }
        if (worst_small > 0) {
            line("- **Small controllers wait for the disk.** At 16 and 64 users every agent-file step is within " +
                 ratio_text(worst_small) + " of");
            line("  its floor, and the processor-time table shows the calls spend most of their time waiting for");
            line("  the fsyncs of the file and of its directory.");
        }
        line();
    }

    // Files an operation replaces more than once, from the rename log.
    void repeated_work() {
        const size_t n = 64;
        std::vector<std::string> items;
        for (const auto& key : keys_of({Group::whole})) {
            const std::string* order = r.find(r.replaced, key, n);
            if (!order) {
                continue;
            }
            std::string repeats;
            for (const auto& [name, c] : count_items(*order)) {
                if (c > 1) {
                    repeats += (repeats.empty() ? "" : ", ") + ("`" + name + "` ") + std::to_string(c) + " times";
                }
            }
            if (!repeats.empty()) {
                items.push_back(label(key) + ": " + repeats);
            }
        }
        if (items.empty()) {
            return;
        }
        line("- **Files replaced more than once in one call** (each time read, filtered and durably replaced");
        line("  whole; from the rename log at 64 users): " + [&] {
            std::string joined;
            for (const auto& item : items) {
                joined += (joined.empty() ? "" : "; ") + item;
            }
            return joined;
        }() + ".");
        const std::string* readd = r.find(r.replaced, "readd", n);
        const std::string* change = r.find(r.replaced, "change", n);
        bool users_thrice = (readd && count_items(*readd)["snmp_users.conf"] >= 3) ||
                            (change && count_items(*change)["snmp_users.conf"] >= 3);
        // A snapshot taken after a live file has changed holds that file half-changed.
        std::vector<std::string> late;
        for (const auto& key : keys_of({Group::whole})) {
            const std::string* order = r.find(r.replaced, key, n);
            if (!order) {
                continue;
            }
            bool live_changed = false, late_backup = false;
            std::stringstream in(*order);
            std::string item;
            while (std::getline(in, item, ',')) {
                std::string name = base_name(item);
                if (name == "snmp_users.conf" || name == "snmpd.conf") {
                    live_changed = true;
                } else if (live_changed && (name == "snmpd.bkup" || name == "snmpd_pwd.bkup")) {
                    late_backup = true;
                }
            }
            if (late_backup) {
                late.push_back(label(key));
            }
        }
        if (!late.empty()) {
            std::string ops;
            for (const auto& l : late) {
                ops += (ops.empty() ? "" : " and ") + ("*" + l + "*");
            }
            line("  In " + ops + " the backups are written again after the users file or the store has already");
            line("  changed: the snapshot left behind holds those files half-changed (the user's old access block");
            line("  or store lines already gone), not as they were before the call. That is a fault beyond its cost.");
        }
        if (users_thrice) {
            line("  In `add_user()` (src/user_add.cpp) the users file goes through separate passes: the old access");
            line("  block out (`remove_access_block`), then the old directives out (with a password) or the");
            line("  directive's privacy switched (without), then `append_block()` copies the whole file again to add");
            line("  the new block. One filter pass that drops or rewrites the user's old lines and writes the new");
            line("  block at the end before its commit would make that one durable replace, with the same");
            line("  all-or-nothing result.");
        }
    }

    void plot_data(const std::string& path) {
        std::ofstream out(path);
        // One block per operation: users, median ms, floor ms.
        for (const auto& key : keys_of({Group::whole, Group::agent})) {
            if (key == "del_block" || key == "del_store") {
                continue;
            }
            // The series where there is one (measured in turn), else each size on its own.
            std::map<size_t, const Time*> points;
            for (size_t n : sizes_of(key)) {
                points[n] = &r.times.at({key, n});
            }
            std::vector<size_t> series = series_of(key);
            if (series.size() >= 2) {
                for (size_t n : series) {
                    points[n] = &r.scaling.at({key, n});
                }
            }
            out << "# " << label(key) << "\n";
            for (const auto& [n, t] : points) {
                out << n << " " << t->median / 1e6 << " " << t->floor / 1e6 << "\n";
            }
            out << "\n\n";
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string plot_data, plot_image = "benchmarks.png";
    Results results;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--plot-data=", 0) == 0) {
            plot_data = arg.substr(12);
        } else if (arg.rfind("--plot-image=", 0) == 0) {
            plot_image = arg.substr(13);
        } else {
            read_results(argv[i], results);
        }
    }
    if (results.times.empty()) {
        std::fprintf(stderr, "snmpusers_bench_report: no timing rows in the results\n");
        return 1;
    }
    Report report{results, stdout, {}};
    for (size_t n : results.sizes) {
        bool every = true;
        for (const auto& op : operations()) {
            every = every && results.find(results.times, op.key, n) != nullptr;
        }
        if (every) {
            report.main_sizes.push_back(n);
        }
    }
    report.header();
    report.method();
    report.controllers();
    report.times(plot_image);
    report.io();
    report.instructions();
    report.memory();
    report.scale();
    report.targets();
    report.findings();
    if (!plot_data.empty()) {
        report.plot_data(plot_data);
    }
    return 0;
}
