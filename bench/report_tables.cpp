// SPDX-License-Identifier: Apache-2.0
// The report's tables of figures per operation: the controllers' files,
// time, file I/O, instructions and peak memory.
#include <algorithm>
#include <set>

#include "report.hpp"

namespace bench {

namespace {

std::string users_header(size_t n) { return users_text(n) + " users"; }

// Takes a percentage, not a fraction: times() multiplies by 100 before the call, while the hotspot
// shares are passed as they are stored.
std::string percent_text(double share) { return printf_string("%.0f%%", share); }

// Collects the distinct sizes of a map keyed by operation and size, whatever its values are. The
// set removes repeats and sorts, and callers rely on that order when they take the last size as
// the largest.
template <typename T>
std::set<size_t> sizes_in(const std::map<Key, T>& m) {
    std::set<size_t> sizes;
    for (const auto& [key, value] : m) {
        sizes.insert(key.second);
    }
    return sizes;
}

}  // namespace

void Report::controllers() {
    line("## Controllers");
    line();
    Table table;
    table.column("users").column("users file").column("agent store").column("settings file");
    for (const auto& [n, f] : r.files) {
        table.row({users_text(n), bytes_text(f.users), bytes_text(f.store), bytes_text(f.settings)});
    }
    print(table);
    line();
}

// Fills two tables in one pass over the operations, wall time and processor time, and prints the
// second only after the line on run counts. `image` goes into the Markdown link unchanged.
void Report::times(const std::string& image) {
    line("## Time per operation");
    line();
    line("Median wall time per call, then the floor in the same run and the ratio operation / floor.");
    line();
    line("![Time per operation against users, log-log, with the floor of each](" + image + ")");
    line();
    Table wall = size_table("operation", main_sizes, users_header);
    // Copied while `wall` has its columns but no rows yet, so both tables get the same headings.
    // The copy has to stay ahead of the loop.
    Table cpu = wall;
    for (const auto& op : operations()) {
        std::vector<std::string> wall_cells{op.label}, cpu_cells{op.label};
        for (size_t n : main_sizes) {
            const Time* t = r.find(r.times, op.key, n);
            wall_cells.push_back(t ? time_text(t->median) + " / " + time_text(t->floor) + " (" +
                                         ratio_text(t->median / t->floor) + ")"
                                   : "–");
            // A processor time of 0 is shown as a dash, as not recorded. Otherwise 2 ms of a 5 ms
            // call is 40%; the share is capped at 100%, since the two figures are separate medians
            // and may cross.
            cpu_cells.push_back(t && t->cpu > 0 ? time_text(t->cpu) + " (" +
                                                      percent_text(100 * std::min(1.0, t->cpu / t->median)) + ")"
                                                : "–");
        }
        wall.row(wall_cells);
        cpu.row(cpu_cells);
    }
    print(wall);
    line();
    std::string reps;
    for (size_t n : main_sizes) {
        // Operations may have been run a different number of times at one size. The set keeps each
        // count once, so counts of 20, 50 and 20 are printed as "20 or 50".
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
    print(cpu);
    line();
}

// One row for each operation with I/O counts at this size; the others are left out instead of
// shown as dashes. io() has already ruled out a run without any counts.
void Report::io_table(size_t n) {
    line("### " + users_text(n) + " users");
    line();
    Table table;
    table.column("operation", Align::left)
        .column("fsyncs (floor)")
        .column("bytes written (floor)")
        .column("renames (floor)")
        .column("bytes read (floor)")
        .column("into a memfd")
        .column("files replaced, in order", Align::left);
    auto with_floor = [](const std::string& op, const std::string& floor) { return op + " (" + floor + ")"; };
    for (const auto& op : operations()) {
        const IoPair* io = r.find(r.io, op.key, n);
        if (!io) {
            continue;
        }
        // The order of replaced files is looked up apart from the counts, so it can be missing
        // while they are present; the cell is then "?".
        const std::string* order = r.find(r.replaced, op.key, n);
        table.row({op.label, with_floor(count_text(io->op.fsyncs), count_text(io->floor.fsyncs)),
                   with_floor(bytes_text(io->op.written), bytes_text(io->floor.written)),
                   with_floor(count_text(io->op.renames), count_text(io->floor.renames)),
                   with_floor(bytes_text(io->op.read), bytes_text(io->floor.read)), bytes_text(io->op.memory),
                   order ? file_list(*order) : "?"});
    }
    print(table);
    line();
}

void Report::io() {
    line("## File I/O per operation");
    line();
    if (r.io.empty()) {
        line("Not measured: the run had no io_counter interposer preloaded.");
        line();
        return;
    }
    line("Per call, with the floor's figure in brackets. A directory fsync counts as an fsync.");
    line();
    for (size_t n : main_sizes) {
        // One condition for both sizes, so a run whose largest size is 64 prints that table once.
        // back() is not reached when main_sizes is empty, because the loop has no rounds then.
        if (n == 64 || n == main_sizes.back()) {
            io_table(n);
        }
    }
}

void Report::instructions() {
    line("## Instructions per operation (callgrind)");
    line();
    std::set<size_t> counted = sizes_in(r.instructions), skipped = sizes_in(r.instructions_skipped);
    // Skipped sizes are merged in so that a size left out for every operation still gets a column,
    // where its cells can say that it was not run.
    counted.insert(skipped.begin(), skipped.end());
    std::vector<size_t> sizes(counted.begin(), counted.end());
    if (sizes.empty()) {
        line("Not measured in this run.");
        line();
        return;
    }
    Table table = size_table("operation", sizes, users_header);
    table.column("per user, largest size");
    bool any_skipped = false;
    for (const auto& op : operations()) {
        std::vector<std::string> cells{op.label};
        const Instructions* last = nullptr;
        size_t last_n = 0;
        for (size_t n : sizes) {
            // A real count is looked for first, so the "not run" mark appears only where there is
            // none. As the sizes ascend, `last` ends up at the largest size counted for this
            // operation.
            if (const Instructions* i = r.find(r.instructions, op.key, n)) {
                cells.push_back(count_text(i->count));
                last = i;
                last_n = n;
            } else if (r.find(r.instructions_skipped, op.key, n)) {
                cells.push_back("not run¹");
                any_skipped = true;
            } else {
                cells.push_back("–");
            }
        }
        // The divisor is the size the count belongs to, not the last column's: 5,000,000
        // instructions at 1,000 users are 5,000 per user, even if 10,000 was skipped.
        cells.push_back(last ? count_text(last->count / static_cast<double>(last_n)) : "–");
        // An operation without a single count gets no row.
        if (last) {
            table.row(cells);
        }
    }
    print(table);
    line();
    if (any_skipped) {
        line("¹ Not run by default: under callgrind iniparser's load and write-back of a 10,000-section");
        line("file alone takes about 6 minutes (49 G instructions, measured once on this machine), which is");
        line("past this run's budget. `bench/run --all-instructions` runs them (in parallel, one per core).");
        line("Their time is in the tables above; the instruction counts at 1,000 users already show the");
        line("quadratic growth: see the settings section below.");
        line();
    }
    hotspots();
}

void Report::hotspots() {
    if (r.hotspots.empty()) {
        return;
    }
    line("Where the instructions go: the functions with the most instructions of their own (callgrind's");
    line("self cost, inlined code counted with the function it is in), at the largest size counted.");
    line();
    Table table;
    table.column("operation", Align::left).column("users").column("functions, share of the call's instructions",
                                                                   Align::left);
    for (const auto& op : operations()) {
        // Each operation is shown at its own largest size, which is why the table has a column for
        // the users. The result being non-zero is what makes at() below certain to find the entry.
        size_t largest = largest_hotspot_size(op.key);
        if (largest == 0) {
            continue;
        }
        std::string cells;
        for (const auto& [name, share] : r.hotspots.at({op.key, largest})) {
            cells += (cells.empty() ? "" : ", ") + ("`" + name + "` ") + percent_text(share);
        }
        table.row({op.label, users_text(largest), cells});
    }
    print(table);
    line();
}

// Returns 0 when the operation has no hotspots, and callers test for that before they index
// r.hotspots with the result. Also used by tokenising_share(), so both sections quote the same
// size.
size_t Report::largest_hotspot_size(const std::string& key) const {
    size_t largest = 0;
    for (const auto& [k, v] : r.hotspots) {
        if (k.first == key) {
            largest = std::max(largest, k.second);
        }
    }
    return largest;
}

void Report::memory() {
    line("## Peak memory per operation");
    line();
    std::set<size_t> measured = sizes_in(r.memory);
    if (measured.empty()) {
        line("Not measured in this run.");
        line();
        return;
    }
    std::vector<size_t> sizes(measured.begin(), measured.end());
    // Defined because the empty case has returned above, and the largest because the vector was
    // filled from an ordered set.
    size_t largest = sizes.back();
    Table table = size_table("operation", sizes, [](size_t n) { return "growth, " + users_header(n); });
    table.column("largest file it reads, " + users_header(largest));
    for (const auto& op : operations()) {
        std::vector<std::string> cells{op.label};
        for (size_t n : sizes) {
            const Memory* m = r.find(r.memory, op.key, n);
            cells.push_back(m ? kib_text(m->growth()) : "–");
        }
        // Taken at the largest size measured for any operation, so the column has a value even
        // where this operation's own memory cell is a dash. It gives the reader a file size to
        // hold the growth against.
        cells.push_back(bytes_text(largest_read(op, largest)));
        table.row(cells);
    }
    print(table);
    line();
    line("Peak resident memory above what the process held just before the call, in pages the call");
    line("touched; memfd pages (the settings text handed to iniparser) live in tmpfs and are not counted.");
    line();
}

}  // namespace bench
