// SPDX-License-Identifier: Apache-2.0
// Results files are tab-separated rows, the first field naming the kind.
#include "results.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Loads result rows into a Results that the caller owns. Each line is split at its tabs, the first
// field picks the branch, and the remaining fields are converted by position. Rows add to what the
// Results already holds: for the maps filled by assignment, a later row with the same key replaces
// the earlier one, while machine and hotspot entries accumulate.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
        fields.push_back(field);
    }
    return fields;
}

// Text that does not start with a number gives 0 here, whereas std::stoul and std::stoi below
// throw on it.
double num(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace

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
            // Fields 4 to 6 hold the operation, floor and processor times as comma-separated
            // lists; only the last is kept.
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
            // Aggregate initialisation goes by position, so the fields must keep the order of
            // Time's members.
            Time t{std::stoi(f[3]), num(f[4]), num(f[5]), num(f[6]), num(f[7]), num(f[8]), num(f[9]), num(f[10])};
            (kind == "time" ? r.times : r.scaling)[key] = t;
            (kind == "time" ? r.sizes : r.series_sizes).insert(key.second);
        } else if (kind == "io" && f.size() >= 15) {
            // Six consecutive fields make one Io: 3 to 8 for the operation, 9 to 14 for its floor,
            // hence the minimum of 15.
            auto io = [&](size_t at) {
                return Io{num(f[at]), num(f[at + 1]), num(f[at + 2]), num(f[at + 3]), num(f[at + 4]), num(f[at + 5])};
            };
            r.io[key] = {io(3), io(9)};
        } else if (kind == "replaced") {
            r.replaced[key] = f[3];
        } else if (kind == "changed") {
            r.changed[key] = f[3];
        } else if (kind == "memory" && f.size() >= 6) {
            // Field 4, the peak before the run, is passed over.
            r.memory[key] = {num(f[3]), num(f[5])};
        } else if (kind == "instructions" && f.size() >= 5) {
            r.instructions[key] = {num(f[3]), num(f[4])};
        } else if (kind == "hotspots" && f.size() >= 4 && f[3] != "-") {
            std::stringstream list(f[3]);
            std::string item;
            while (std::getline(list, item, ';')) {
                // The last '=' separates the share, since a name may contain one: "operator===4.5"
                // gives "operator==" and 4.5.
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

}  // namespace bench
