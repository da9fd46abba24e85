// SPDX-License-Identifier: Apache-2.0
// Every file-system call of every operation that changes a file (and of the
// list and the restart) fails in turn, with EIO and with ENOSPC, once or from
// then on. After each run: every file is whole and in a state the operation's
// documented commit order allows, 0 means the whole change is on disk (the
// list's 0, the whole list), -1 comes with a diagnostic, no temporary file and
// no descriptor is left, and the next call brings the clean result.
//
// A kill is not a power cut: what a crash sweep sees is the page cache, which
// survives a kill whatever was synced. So the order of the calls of every
// operation is checked too, for what a power cut could leave.
#include <algorithm>
#include <cstdio>

#include "controller.hpp"

using namespace controller;

namespace {

struct Mode {
    const char* name;
    faults::Action action;
    int error;
};
constexpr Mode modes[] = {
    {"EIO once", faults::Action::fail_once, EIO},
    {"EIO from then on", faults::Action::fail_from, EIO},
    {"ENOSPC once", faults::Action::fail_once, ENOSPC},
    {"ENOSPC from then on", faults::Action::fail_from, ENOSPC},
};

struct Figures {
    long calls = 0, runs = 0, violations = 0;
    long failed = 0;          // runs that returned -1
    long between_steps = 0;   // runs that stopped in a state between two steps
    long kept_leftovers = 0;  // temporary files left where the fault refused their unlink
    long rerun_bytes = 0;     // re-runs whose result is the clean one byte for byte
};

bool live_files_equal(const State& a, const State& b) {
    for (const auto& path : live_files()) {
        if (a.files.at(path) != b.files.at(path)) {
            return false;
        }
    }
    return true;
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool is_rename(const faults::Call& c) { return c.name == "rename" || c.name == "renameat"; }
bool is_sync_of(const faults::Call& c, const std::string& path) {
    return (c.name == "fsync" || c.name == "fdatasync") && c.path == path && c.result == 0;
}
bool changes_content_of(const faults::Call& c, const std::string& path) {
    return (c.name == "write" || c.name == "ftruncate") && c.path == path;
}

// What a power cut could leave wrong, by the order of the calls. Each rename
// that put a file in place must come after a sync of the temporary file that
// follows its last write (else the new name may point at missing data), and
// be followed by a sync of the target's directory before the next rename
// (else the rename may be lost, or reach the disk after a later one, so that
// the files no longer change in the operation's order). Checked per rename,
// whatever the number of files and their order.
std::vector<std::string> power_loss_problems(const std::vector<faults::Call>& calls) {
    std::vector<std::string> problems;
    std::vector<size_t> renames;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (is_rename(calls[i]) && calls[i].result == 0) {
            renames.push_back(i);
        }
    }
    for (size_t k = 0; k < renames.size(); ++k) {
        const size_t at = renames[k];
        const std::string& temp = calls[at].path;
        const std::string& target = calls[at].path2;
        const std::string what = calls[at].name + "(" + temp + ", " + target + ")";
        bool synced = false;
        for (size_t i = at; i-- > 0 && !changes_content_of(calls[i], temp);) {
            synced = synced || is_sync_of(calls[i], temp);
        }
        if (!synced) {
            problems.push_back(what + " without a sync of the temporary file after its last write");
        }
        const size_t next = k + 1 < renames.size() ? renames[k + 1] : calls.size();
        bool directory_synced = false;
        for (size_t i = at + 1; i < next; ++i) {
            directory_synced = directory_synced || is_sync_of(calls[i], directory_of(target));
        }
        if (!directory_synced) {
            problems.push_back(what + " without a sync of " + directory_of(target) +
                               (next < calls.size() ? " before the next rename" : " after it"));
        }
    }
    return problems;
}

// The files an operation changed that no rename put in place: a change
// written into the file itself, which no order of calls makes safe.
std::vector<std::string> changed_without_rename(const CleanRun& clean) {
    std::vector<std::string> missing;
    for (const auto& [path, content] : clean.after.files) {
        if (content == clean.before.files.at(path)) {
            continue;
        }
        bool renamed = std::any_of(clean.records.begin(), clean.records.end(), [&](const faults::Call& c) {
            return is_rename(c) && c.result == 0 && c.path2 == path;
        });
        if (!renamed) {
            missing.push_back(path);
        }
    }
    return missing;
}

class FaultSweep : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
};

TEST_F(FaultSweep, EveryReplaceIsDurableInTheOrderOfTheRenames) {
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        CleanRun clean = clean_run(op);
        ASSERT_EQ(clean.result, 0);
        ASSERT_NE(clean.after, clean.before);
        // The files change in the order the docs give, one replace each.
        EXPECT_EQ(clean.order_problems(), std::vector<std::string>{});
        EXPECT_EQ(changed_without_rename(clean), std::vector<std::string>{});
        std::string log;  // the calls that matter here
        for (const auto& c : clean.records) {
            if (is_rename(c) || c.name == "fsync" || c.name == "fdatasync" || c.name == "write") {
                log += "  " + c.name + "(" + c.path + (c.path2.empty() ? "" : ", " + c.path2) + ") = " +
                       std::to_string(c.result) + "\n";
            }
        }
        EXPECT_EQ(power_loss_problems(clean.records), std::vector<std::string>{}) << log;
    }
}

// A failure says why in exactly one line. Not counted: iniparser's own
// complaint on standard error, the notice that the library's own settings
// could not be read (the operation goes on with their defaults), and
// InitBackupConf's line of a snapshot that the operation went on without
// (when it is the only line, it is the reason).
long reason_lines(const std::string& out) {
    long reasons = 0;
    long snapshots = 0;
    for (const auto& line : harness::lines_of(out)) {
        if (line.starts_with("InitBackupConf: ")) {
            ++snapshots;
        } else if (!line.starts_with("iniparser: ") && !line.starts_with("/conf/libsnmpusers.conf: ")) {
            ++reasons;
        }
    }
    return reasons > 0 ? reasons : snapshots;
}

TEST_F(FaultSweep, EveryCallOfEveryOperationFailsInTurn) {
    std::printf("%-36s %6s %6s %6s %8s %10s\n", "operation", "calls", "runs", "-1", "between", "violations");
    for (const auto& op : swept_operations()) {
        SCOPED_TRACE(op.name);
        CleanRun clean = clean_run(op);
        ASSERT_EQ(clean.result, 0);
        ASSERT_FALSE(clean.calls.empty()) << "the injector sees no call";
        ASSERT_EQ(clean.after != clean.before, op.changes_files());
        Figures f;
        f.calls = static_cast<long>(clean.calls.size());
        for (const auto& mode : modes) {
            for (long n = 1; n <= f.calls; ++n) {
                std::string where = std::string(mode.name) + " at call " + std::to_string(n) + " " +
                                    clean.calls[static_cast<size_t>(n - 1)];
                harness::fresh_root();
                restore(clean.before);
                auto fds = open_descriptors();
                faults::Plan plan{mode.action, n, mode.error};
                Outcome r = run(op, &plan);
                State after = capture();
                ++f.runs;

                auto problems = verify(op, clean, r, after, fds, faults::refused_unlinks());
                if (r.result == -1) {
                    ++f.failed;
                    if (long lines = reason_lines(r.out); lines != 1) {
                        problems.push_back("-1 with " + std::to_string(lines) + " lines that say why");
                    }
                    if (after != clean.before && after != clean.after) {
                        ++f.between_steps;
                    }
                }
                // Nothing removes a file whose unlink fails (verify allows
                // those): the next change of that file does, checked below.
                f.kept_leftovers += static_cast<long>(leftovers().size());

                Outcome again = run(op);
                State final_state = capture();
                if (!same_meaning(final_state, clean.after)) {
                    problems.push_back("the next call does not bring the clean result (it returned " +
                                       std::to_string(again.result) + "):\n" + clean.classify(final_state));
                } else if (live_files_equal(final_state, clean.after)) {
                    ++f.rerun_bytes;
                }
                if (!leftovers().empty()) {
                    problems.push_back("left behind after the next call: " + leftovers().front());
                }
                if (!problems.empty()) {
                    ++f.violations;
                    if (f.violations <= 3) {
                        std::string text;
                        for (auto& p : problems) {
                            text += "  " + p + "\n";
                        }
                        ADD_FAILURE() << where << " (result " << r.result << ", said: " << r.out << ")\n" << text;
                    }
                }
            }
        }
        std::printf("%-36s %6ld %6ld %6ld %8ld %10ld  (re-run byte-identical %ld, leftovers of refused unlinks %ld)\n",
                    op.name.c_str(), f.calls, f.runs, f.failed, f.between_steps, f.violations, f.rerun_bytes,
                    f.kept_leftovers);
        EXPECT_EQ(f.violations, 0);
    }
}

}  // namespace
