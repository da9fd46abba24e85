// SPDX-License-Identifier: Apache-2.0
// Turns the result rows of snmpusers_bench (and the rows bench/run adds about
// the machine) into docs/benchmarks.md on standard output, and writes the
// data of the plot.
//
//   snmpusers_bench_report [--plot-data=FILE] [--plot-image=NAME] RESULTS...
#include "report.hpp"

#include <algorithm>

namespace bench {

std::vector<std::string> Report::keys_of(std::initializer_list<Group> groups) const {
    std::vector<std::string> keys;
    for (const auto& op : operations()) {
        if (std::find(groups.begin(), groups.end(), op.group) != groups.end()) {
            keys.push_back(op.key);
        }
    }
    return keys;
}

std::vector<size_t> Report::sizes_of(const std::string& key) const {
    std::vector<size_t> sizes;
    for (size_t n : r.sizes) {
        if (r.find(r.times, key, n)) {
            sizes.push_back(n);
        }
    }
    return sizes;
}

std::vector<size_t> Report::series_of(const std::string& key) const {
    std::vector<size_t> sizes;
    for (size_t n : r.series_sizes) {
        if (r.find(r.scaling, key, n)) {
            sizes.push_back(n);
        }
    }
    return sizes;
}

double Report::typical_rss() const {
    double sum = 0;
    int count = 0;
    for (const auto& [key, m] : r.memory) {
        sum += m.rss_before;
        ++count;
    }
    return count ? sum / count : 0;
}

double Report::largest_read(const Operation& op, size_t n) const {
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

void Report::header() {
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

void Report::method() {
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

}  // namespace bench

using bench::operations;
using bench::Report;
using bench::Results;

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
    // An operation that no row of the results names (results of a build
    // before it was measured) takes no size away from the others.
    auto timed_at_all = [&](const char* key) {
        for (size_t n : results.sizes) {
            if (results.find(results.times, key, n) != nullptr) {
                return true;
            }
        }
        return false;
    };
    for (size_t n : results.sizes) {
        bool every = true;
        for (const auto& op : operations()) {
            every = every && (results.find(results.times, op.key, n) != nullptr || !timed_at_all(op.key));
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
