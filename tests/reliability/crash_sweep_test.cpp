// SPDX-License-Identifier: Apache-2.0
// Every operation is killed with SIGKILL just before each of its calls in
// turn, in the middle of each of its writes, and at a thousand random times:
// every file is whole afterwards (its old or its new content), the files
// that changed are a prefix of the operation's documented commit order, and
// the next call brings the clean result.
//
// A run makes the clean run's calls up to its first read of a pipe: how many
// reads a child's output takes follows the timing of the child. Past that
// point a run may make fewer calls than the clean run and end before its kill
// point (it must then have done the whole of its work), or more (the sweep
// then kills past the clean run's last call until a run ends by itself).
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
        _exit(op.call() == 0 ? 0 : 1);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The first call (1-based) whose place in the run follows timing: the first
// read of a descriptor the injector saw no open of, a pipe from a child.
// One past the last call when there is none.
long first_timed_call(const CleanRun& clean) {
    for (size_t i = 0; i < clean.records.size(); ++i) {
        if (clean.records[i].name == "read" && clean.records[i].path.starts_with("fd ")) {
            return static_cast<long>(i) + 1;
        }
    }
    return static_cast<long>(clean.records.size()) + 1;
}

// The injector's count, kept in memory the children share with this process
// while this lives.
class SharedCounter {
public:
    SharedCounter()
        : counter_(static_cast<volatile long*>(
              mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
        if (mapped()) {
            faults::share_counter(counter_);
        }
    }
    ~SharedCounter() {
        if (mapped()) {
            faults::share_counter(nullptr);
            munmap(const_cast<long*>(counter_), sizeof(long));
        }
    }
    SharedCounter(const SharedCounter&) = delete;
    SharedCounter& operator=(const SharedCounter&) = delete;
    bool mapped() const { return counter_ != MAP_FAILED; }
    void reset() { *counter_ = 0; }
    long value() const { return *counter_; }

private:
    volatile long* counter_;
};

struct Figures {
    long kills = 0, torn = 0, between = 0, not_recovered = 0, leftovers_after_rerun = 0, ended_early = 0;
};

class CrashSweep : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }

    // The checks after a kill.
    void check_after_kill(const Operation& op, const CleanRun& clean, Figures& f, const std::string& where) {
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

    // A run that was not killed before call `n`: it made fewer calls. Only
    // past the first timed call may a run take a shorter way than the clean
    // run's; it must have ended as the clean run did.
    void check_run_that_ended(const CleanRun& clean, int status, long made, long n, long first_timed, Figures& f,
                              const std::string& where) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << where << ": the run was not killed and did not end as the clean run did (status " << status << ")";
        EXPECT_LT(made, n) << where << ": the run was not killed";
        const long clean_calls = static_cast<long>(clean.calls.size());
        if (n > clean_calls) {
            return;  // the run's own end, where the clean run's also was
        }
        ++f.ended_early;
        EXPECT_GT(n, first_timed) << where << ": the run made " << made << " calls of the clean run's "
                                  << clean_calls << " and had read no child's output before";
        State after = capture();
        if (!same_meaning(after, clean.after)) {
            ++f.not_recovered;
            ADD_FAILURE() << where << ": the run that made " << made << " calls does not leave the clean result\n"
                          << clean.classify(after);
        }
        if (!leftovers().empty()) {
            ADD_FAILURE() << where << ": left behind by the run that made " << made
                          << " calls: " << leftovers().front();
        }
    }
};

TEST_F(CrashSweep, KilledBeforeEveryCallAndInsideEveryWrite) {
    std::printf("%-36s %6s %6s %6s %6s %8s %6s%s\n", "operation", "calls", "kills", "torn", "between", "writes",
                "ended", quick() ? "  (quick: killed before every 7th call)" : "");
    SharedCounter made;  // how many calls a run that was not killed made
    ASSERT_TRUE(made.mapped());
    for (const auto& op : swept_operations()) {
        SCOPED_TRACE(op.name);
        CleanRun clean = clean_run(op);
        ASSERT_EQ(clean.result, 0);
        const long clean_calls = static_cast<long>(clean.calls.size());
        const long first_timed = first_timed_call(clean);
        Figures f;
        long writes = 0;
        // Quick: every write torn, but killed only before every seventh call.
        const long stride = quick() ? 7 : 1;
        // Past the clean run's calls, on while runs are still killed: a run
        // that made more calls is killed at each of them too.
        bool killed_past_the_end = true;
        for (long n = 1; n <= clean_calls || killed_past_the_end; ++n) {
            const bool in_clean_run = n <= clean_calls;
            const std::string call_name = in_clean_run ? clean.calls[static_cast<size_t>(n - 1)]
                                                       : "(past the clean run's " + std::to_string(clean_calls) +
                                                             " calls)";
            for (auto action : {faults::Action::kill_before, faults::Action::torn_write}) {
                bool is_write = call_name.rfind("write(", 0) == 0;
                if (action == faults::Action::torn_write ? !is_write : in_clean_run && (n - 1) % stride != 0) {
                    continue;
                }
                writes += action == faults::Action::torn_write;
                harness::fresh_root();
                restore(clean.before);
                made.reset();
                int status = wait_for(start_child(op, {action, n}));
                std::string where = std::string(action == faults::Action::kill_before ? "killed before" : "torn") +
                                    " call " + std::to_string(n) + " " + call_name;
                const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                if (!in_clean_run) {
                    killed_past_the_end = killed;
                    EXPECT_TRUE(!killed || n > first_timed)
                        << where << ": the run made more calls than the clean run and had read no child's output";
                    if (n > clean_calls + 1000) {
                        ADD_FAILURE() << where << ": runs go on making calls";
                        killed_past_the_end = false;
                    }
                }
                if (killed) {
                    check_after_kill(op, clean, f, where);
                } else {
                    check_run_that_ended(clean, status, made.value(), n, first_timed, f, where);
                }
            }
        }
        std::printf("%-36s %6ld %6ld %6ld %6ld %8ld %6ld\n", op.name.c_str(), clean_calls, f.kills, f.torn,
                    f.between, writes, f.ended_early);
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
