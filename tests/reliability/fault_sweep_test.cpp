// Every file-system call of every operation that changes a file fails in
// turn, with EIO and with ENOSPC, once or from then on. After each run: every
// file is whole and in a state the operation passes through, 0 means the
// whole change is on disk, -1 comes with a diagnostic, no temporary file and
// no descriptor is left, and the next call brings the clean result.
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

class FaultSweep : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
};

TEST_F(FaultSweep, EveryCallOfEveryOperationFailsInTurn) {
    std::printf("%-36s %6s %6s %6s %8s %10s\n", "operation", "calls", "runs", "-1", "between", "violations");
    for (const auto& op : operations()) {
        SCOPED_TRACE(op.name);
        CleanRun clean = clean_run(op);
        ASSERT_EQ(clean.result, 0);
        ASSERT_FALSE(clean.calls.empty()) << "the injector sees no call";
        ASSERT_NE(clean.after, clean.before);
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
