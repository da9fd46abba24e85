// SPDX-License-Identifier: Apache-2.0
// Throughput of adds with 1, 2, 4 and 8 concurrent callers on one
// controller, and how long a caller waited for the library's lock.
//
//   snmpusers_bench_concurrency [--users=64] [--adds=40] [--rounds=3]
//
// Runs inside a throwaway controller root (tests/support/sandbox). Each
// caller is a process of its own adding distinct new users with a password;
// all start together. Prints a Markdown section on standard output.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller.hpp"
#include "sandbox.hpp"
#include "snmpusers.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lays out a fresh controller, forks the callers, releases them together and times their adds,
// then prints one table row per caller count. main enters the sandbox first, since each round
// wipes /conf and /var. The callers report through an anonymous shared mapping with one slot per
// call, and a pipe serves as the starting gate. run_round turns the slots into latencies and a
// failure count, and main condenses the rounds into medians and maxima.
struct Options {
    size_t users = 64;
    int adds = 40;  // per caller
    int rounds = 3;
};

// An argument that matches no prefix is ignored; a value that does not start with a number makes
// stoul or stoi throw.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--users=", 0) == 0) {
            o.users = std::stoul(a.substr(8));
        } else if (a.rfind("--adds=", 0) == 0) {
            o.adds = std::stoi(a.substr(7));
        } else if (a.rfind("--rounds=", 0) == 0) {
            o.rounds = std::stoi(a.substr(9));
        }
    }
    return o;
}

void write(const char* path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Empties both trees but keeps the top directories themselves, so users added in an earlier round
// cannot carry over into this one.
void lay_out_controller(size_t users) {
    for (const char* top : {"/conf", "/var"}) {
        for (auto& entry : std::filesystem::directory_iterator(top)) {
            std::filesystem::remove_all(entry.path());
        }
    }
    std::filesystem::create_directories("/conf/snmp");
    std::filesystem::create_directories("/var/tmp");
    bench::ControllerFiles files = bench::make_controller(users);
    write("/conf/snmp_users.conf", files.users);
    write("/conf/snmp/snmpd.conf", files.store);
    write("/conf/snmpcfg.conf", files.settings);
}

struct Run {
    double seconds = 0;
    std::vector<double> latencies_ms;  // every call of every caller
    int failures = 0;
};

// One round: `callers` processes, each adding `adds` new users.
Run run_round(int callers, const Options& o) {
    lay_out_controller(o.users);
    const size_t calls = static_cast<size_t>(callers * o.adds);
    // Latencies and failures, shared with the callers.
    auto* shared = static_cast<double*>(
        ::mmap(nullptr, (calls + 1) * sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    // The starting gate: nothing is written to this pipe, the callers just wait for its end of
    // file.
    int go[2];
    if (shared == MAP_FAILED || ::pipe(go) != 0) {
        std::perror("concurrency");
        std::exit(1);
    }
    // Output still buffered here would be copied into each child and printed again by its
    // fclose(stdout).
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int caller = 0; caller < callers; ++caller) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            // The read returns once every write end is closed, which is why each child drops its
            // own copy first; one left open would hold the callers back.
            char byte;
            (void)!::read(go[0], &byte, 1);
            std::fclose(stdout);
            for (int k = 0; k < o.adds; ++k) {
                // Add 17 of caller 3 creates n3x17, which clashes with no other caller and with no
                // generated user or svc- name.
                std::string name = "n" + std::to_string(caller) + "x" + std::to_string(k);
                auto start = Clock::now();
                int r = SNMPAddUser(name.c_str(), "concurrentpass", 2, 1, 2);
                std::chrono::duration<double, std::milli> took = Clock::now() - start;
                // Each caller writes its own range, so no locking is needed: with 40 adds, caller
                // 2 fills slots 80 to 119. A failed add is stored as -1, which no duration can be.
                shared[caller * o.adds + k] = r == 0 ? took.count() : -1;
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    // The clock starts before the gate opens, so the total covers the first add; it stops once the
    // children have been waited for.
    auto start = Clock::now();
    ::close(go[1]);
    for (pid_t pid : children) {
        ::waitpid(pid, nullptr, 0);
    }
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (size_t i = 0; i < calls; ++i) {
        if (shared[i] < 0) {
            ++run.failures;
        } else {
            run.latencies_ms.push_back(shared[i]);
        }
    }
    ::munmap(shared, (calls + 1) * sizeof(double));
    return run;
}

// Works on a copy, so the caller's order survives. An even count yields the upper middle value: 1,
// 2, 3, 4 gives 3.
double median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // A negative status means carry on here; anything else is the exit code.
    if (int status = sandbox::enter(argc, argv); status >= 0) {
        return status;
    }
    Options o = parse(argc, argv);
    std::printf("## Concurrent callers\n\n");
    std::printf("Callers are processes of their own, started together, each adding %d new users (with a\n", o.adds);
    std::printf("password) to a controller of %zu users; the median of %d rounds. Every change holds the\n", o.users,
                o.rounds);
    std::printf("library's lock, so the adds run one at a time: throughput stays that of one caller, and a\n");
    std::printf("caller's wait grows with the queue. The wait is a call's time less the median call of one\n");
    std::printf("caller alone.\n\n");
    std::printf("| callers | adds | adds per second | median call | longest call | longest wait for the lock | failed |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    double alone_ms = 0;
    // 1 has to come first, because the later rows subtract its median.
    for (int callers : {1, 2, 4, 8}) {
        std::vector<double> rates, medians, longest;
        int failures = 0;
        for (int round = 0; round < o.rounds; ++round) {
            Run run = run_round(callers, o);
            rates.push_back(static_cast<double>(run.latencies_ms.size()) / run.seconds);
            medians.push_back(median(run.latencies_ms));
            longest.push_back(run.latencies_ms.empty()
                                  ? 0
                                  : *std::max_element(run.latencies_ms.begin(), run.latencies_ms.end()));
            failures += run.failures;
        }
        double longest_call = *std::max_element(longest.begin(), longest.end());
        if (callers == 1) {
            alone_ms = median(medians);
        }
        std::printf("| %d | %d | %.0f | %.2f ms | %.1f ms | %.1f ms | %d |\n", callers, callers * o.adds,
                    median(rates), median(medians), longest_call, std::max(0.0, longest_call - alone_ms),
                    failures);
    }
    std::printf("\n");
    return 0;
}
