// SPDX-License-Identifier: Apache-2.0
// Every operation is killed with SIGKILL just before each of its calls in
// turn, in the middle of each of its writes, and at a thousand random times:
// every file is whole afterwards (its old or its new content), the files
// that changed are a prefix of the operation's documented commit order, and
// the next call brings the clean result.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <set>

#include "controller.hpp"

using namespace controller;

namespace {

// How many files hold neither their old nor their new content.
int torn_files(const CleanRun& clean, const State& s) {
    int torn = 0;
    for (const auto& [path, content] : s.files) {
        torn += content != clean.before.files.at(path) && content != clean.after.files.at(path) ? 1 : 0;
    }
    return torn;
}

// Runs the operation in a child under `plan`; the parent gets the child's
// exit status. With `ready`, the child writes one byte to it before the call.
pid_t start_child(const Operation& op, const faults::Plan& plan, int ready = -1) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        faults::start(plan);
        if (ready >= 0) {
            char byte = 1;
            faults::Suspend quiet;
            (void)!::write(ready, &byte, 1);
        }
        op.call();
        _exit(0);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

struct Figures {
    long kills = 0, torn = 0, between = 0, not_recovered = 0, leftovers_after_rerun = 0;
};

class CrashSweep : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }

    // The checks after a kill; false when the operation did not die.
    void check_after_kill(const Operation& op, const CleanRun& clean, int status, Figures& f,
                          const std::string& where) {
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where << ": not killed";
        State after = capture();
        ++f.kills;
        int torn = torn_files(clean, after);
        f.torn += torn;
        EXPECT_EQ(torn, 0) << where << "\n" << clean.classify(after);
        // Nothing failed: no snapshot was skipped, so the order holds whole.
        EXPECT_TRUE(clean.allows(after, false)) << where << ": a state the commit order does not allow\n"
                                                << clean.classify(after);
        if (after != clean.before && after != clean.after) {
            ++f.between;
        }
        op.call();
        State final_state = capture();
        if (!same_meaning(final_state, clean.after)) {
            ++f.not_recovered;
            ADD_FAILURE() << where << ": the next call does not bring the clean result\n"
                          << clean.classify(final_state);
        }
        if (!leftovers().empty()) {
            ++f.leftovers_after_rerun;
            ADD_FAILURE() << where << ": left behind after the next call: " << leftovers().front();
        }
    }
};

TEST_F(CrashSweep, KilledBeforeEveryCallAndInsideEveryWrite) {
    std::printf("%-36s %6s %6s %6s %6s %8s%s\n", "operation", "calls", "kills", "torn", "between", "writes",
                quick() ? "  (quick: killed before every 7th call)" : "");
    for (const auto& op : swept_operations()) {
        SCOPED_TRACE(op.name);
        CleanRun clean = clean_run(op);
        ASSERT_EQ(clean.result, 0);
        Figures f;
        long writes = 0;
        // Quick: every write torn, but killed only before every seventh call.
        const size_t stride = quick() ? 7 : 1;
        for (size_t i = 0; i < clean.calls.size(); ++i) {
            long n = static_cast<long>(i) + 1;
            for (auto action : {faults::Action::kill_before, faults::Action::torn_write}) {
                bool is_write = clean.calls[i].rfind("write(", 0) == 0;
                if (action == faults::Action::torn_write ? !is_write : i % stride != 0) {
                    continue;
                }
                writes += action == faults::Action::torn_write;
                harness::fresh_root();
                restore(clean.before);
                int status = wait_for(start_child(op, {action, n}));
                std::string where = std::string(action == faults::Action::kill_before ? "killed before" : "torn") +
                                    " call " + std::to_string(n) + " " + clean.calls[i];
                check_after_kill(op, clean, status, f, where);
            }
        }
        std::printf("%-36s %6zu %6ld %6ld %6ld %8ld\n", op.name.c_str(), clean.calls.size(), f.kills, f.torn,
                    f.between, writes);
        EXPECT_EQ(f.torn, 0);
    }
}

TEST_F(CrashSweep, AThousandKillsAtRandomTimes) {
    // A thousand kills that land inside an operation (at most five thousand
    // tries: on a loaded machine some land before or after it).
    const int total = quick() ? 100 : 1000;
    const auto& ops = swept_operations();
    std::mt19937 random(20240611);
    auto* counter = static_cast<volatile long*>(
        mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(counter, MAP_FAILED);
    faults::share_counter(counter);
    Figures f;
    long inside = 0, before_first = 0, after_last = 0;
    std::set<std::pair<size_t, long>> positions;
    for (int k = 0; inside < total && k < 5 * total; ++k) {
        const auto& op = ops[static_cast<size_t>(k) % ops.size()];
        static std::vector<CleanRun> cleans;
        static std::vector<double> durations;
        if (cleans.size() < ops.size()) {
            cleans.push_back(clean_run(op));
            restore(cleans.back().before);
            auto t0 = std::chrono::steady_clock::now();
            op.call();
            durations.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        const CleanRun& clean = cleans[static_cast<size_t>(k) % ops.size()];
        harness::fresh_root();
        restore(clean.before);
        *counter = 0;
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        pid_t pid = start_child(op, {faults::Action::count, 0}, pipe_fds[1]);
        char byte;
        ASSERT_EQ(::read(pipe_fds[0], &byte, 1), 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        // A busy wait: sleeping is too coarse for operations this short.
        // The window follows the load: kills that come after the end shrink
        // it, kills before the first call widen it.
        double& window = durations[static_cast<size_t>(k) % ops.size()];
        std::uniform_real_distribution<double> delay(0, 1.2 * window);
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double, std::micro>(delay(random));
        while (std::chrono::steady_clock::now() < until) {
        }
        kill(pid, SIGKILL);
        int status = wait_for(pid);
        long reached = *counter;
        if (!WIFSIGNALED(status) || reached >= static_cast<long>(clean.calls.size())) {
            ++after_last;
            window *= 0.8;
        } else if (reached == 0) {
            ++before_first;
            window *= 1.1;
        } else {
            ++inside;
            positions.insert({static_cast<size_t>(k) % ops.size(), reached});
        }
        State after = capture();
        int torn = torn_files(clean, after);
        f.torn += torn;
        ++f.kills;
        EXPECT_EQ(torn, 0) << op.name << " killed after call " << reached << "\n" << clean.classify(after);
        EXPECT_TRUE(clean.allows(after, false)) << op.name << " killed after call " << reached
                                                << ": a state the commit order does not allow\n"
                                                << clean.classify(after);
        op.call();
        if (!same_meaning(capture(), clean.after)) {
            ++f.not_recovered;
            ADD_FAILURE() << op.name << " killed after call " << reached << ": not recovered";
        }
    }
    faults::share_counter(nullptr);
    std::printf("random kills: %ld (before the first call %ld, inside the operation %ld at %zu distinct call "
                "positions, after the last call %ld), torn files: %ld, not recovered by the next call: %ld\n",
                f.kills, before_first, inside, positions.size(), after_last, f.torn, f.not_recovered);
    EXPECT_EQ(f.torn, 0);
    EXPECT_GE(inside, total / 10) << "kills must land inside the operations";
}

}  // namespace
