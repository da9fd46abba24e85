// SPDX-License-Identifier: Apache-2.0
// Benchmarks of libsnmpusers on controllers of 16 to 10,000 users.
//
// Runs inside a throwaway controller root (tests/support/sandbox). Three modes:
//
//   snmpusers_bench [--sizes=..] [--series=..] [--memory-sizes=..] [--reps-scale=X]
//                   [--benchmark_* flags]
//       For each of --sizes, lays out a controller and times every operation
//       against its floor (Google Benchmark, manual time), counting its file
//       I/O when the io_counter interposer is preloaded. Over the --series
//       sizes, taken in turn within every round, times the single steps for
//       their growth. Then measures the peak memory of each operation at
//       --memory-sizes in a fresh child process. Progress goes to standard
//       error, result rows (tab-separated) to standard output.
//
//   snmpusers_bench --instructions=OP --users=N
//       Lays out a controller of N users and counts the instructions of one
//       run of OP under valgrind --tool=callgrind.
//
//   snmpusers_bench --child=OP --target=NAME
//       (internal) Runs OP once on the files in place and prints its result
//       and its peak memory; collects callgrind events around the call only.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <iniparser/iniparser.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT  // without valgrind's header the child counts nothing
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "controller.hpp"
#include "files.hpp"
#include "io_counter.h"
#include "operations.hpp"
#include "sandbox.hpp"
#include "snmpusers.h"

extern char** environ;

namespace bench {
namespace {

FILE* results = stdout;

// ---- Options -----------------------------------------------------------------

std::vector<size_t> parse_sizes(const std::string& text) {
    std::vector<size_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (!item.empty()) {
            sizes.push_back(std::stoul(item));
        }
    }
    return sizes;
}

struct Options {
    std::vector<size_t> sizes = {16, 64, 1000, 10000};
    // Sizes for the growth of the single steps, measured in turn.
    std::vector<size_t> series = {1000, 2000, 4000, 8000, 10000};
    std::vector<size_t> memory_sizes = {64, 10000};
    double reps_scale = 1.0;
    std::string instructions;  // OP for the callgrind mode
    std::string child;         // OP for the child mode
    std::string target;
    size_t users = 0;
};

// Takes this program's own flags out of argv, leaving Google Benchmark's.
Options parse_options(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* flag) -> std::optional<std::string> {
            std::string prefix = std::string(flag) + "=";
            if (arg.rfind(prefix, 0) == 0) {
                return arg.substr(prefix.size());
            }
            return std::nullopt;
        };
        if (auto v = value("--sizes")) {
            o.sizes = parse_sizes(*v);
        } else if (auto v = value("--series")) {
            o.series = parse_sizes(*v);
        } else if (auto v = value("--memory-sizes")) {
            o.memory_sizes = parse_sizes(*v);
        } else if (auto v = value("--reps-scale")) {
            o.reps_scale = std::stod(*v);
        } else if (auto v = value("--instructions")) {
            o.instructions = *v;
        } else if (auto v = value("--child")) {
            o.child = *v;
        } else if (auto v = value("--target")) {
            o.target = *v;
        } else if (auto v = value("--users")) {
            o.users = std::stoul(*v);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return o;
}

// ---- Controllers -------------------------------------------------------------

struct Controller {
    size_t users = 0;
    std::string target;
    ControllerFiles files;
    // What each of all_files holds before every run.
    std::map<std::string, std::string> initial;
};

// A backup from before the last change: any content will do, the operations
// replace backups whole.
constexpr const char* old_backup = "# snapshot taken before the last change\n";

Controller make(size_t n) {
    Controller c;
    c.users = n;
    c.target = user_at(target_index(n), n).name;
    c.files = make_controller(n);
    c.initial[users_file] = c.files.users;
    c.initial[agent_store] = c.files.store;
    c.initial[settings_file] = c.files.settings;
    c.initial[users_backup] = old_backup;
    c.initial[store_backup] = old_backup;
    return c;
}

void clear_root() {
    for (const char* top : {"/conf", "/var"}) {
        std::error_code ec;
        for (auto& entry : std::filesystem::directory_iterator(top, ec)) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
    std::filesystem::create_directories("/conf/snmp");
    std::filesystem::create_directories("/var/tmp");
}

bool lay_out(const Controller& c) {
    clear_root();
    for (const auto& [path, content] : c.initial) {
        if (!durable_replace(path, content)) {
            return false;
        }
    }
    return true;
}

// Puts back the files a run changed, durably, so that no run pays for the
// writeback of another.
bool restore(const Controller& c, const std::vector<std::string>& changed) {
    for (const auto& path : changed) {
        if (!durable_replace(path, c.initial.at(path))) {
            return false;
        }
    }
    return true;
}

// ---- Measuring -----------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this thread, user and kernel: the share of a call that is
// not waiting for the disk.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

struct IoCounter {
    snmpusers_io_counts* (*get)() = nullptr;
    void (*enable)(int) = nullptr;

    IoCounter() {
        get = reinterpret_cast<snmpusers_io_counts* (*)()>(dlsym(RTLD_DEFAULT, "snmpusers_io_counts_get"));
        enable = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "snmpusers_io_counting"));
    }
    bool present() const { return get != nullptr && enable != nullptr; }

    template <typename F>
    snmpusers_io_counts count(F&& body) {
        if (!present()) {
            body();
            return {};
        }
        std::memset(get(), 0, sizeof(snmpusers_io_counts));
        enable(1);
        body();
        enable(0);
        return *get();
    }
};

std::string io_fields(const snmpusers_io_counts& c) {
    char text[256];
    std::snprintf(text, sizeof text, "%llu\t%llu\t%llu\t%llu\t%llu\t%llu", c.file_bytes_written,
                  c.file_write_calls, c.fsync_calls, c.renames, c.file_bytes_read, c.memory_bytes_written);
    return text;
}

int reps_for(size_t n, double scale) {
    int reps;
    if (n <= 64) {
        reps = 51;  // cheap, and the add's ratio to its floor at 64 users is a target
    } else {
        reps = n <= 1000 ? 31 : 21;
    }
    return std::max(1, static_cast<int>(reps * scale + 0.5));
}

// A few checks that the generated files mean to the library what they should.
std::string check_effect(const Operation& op, const Controller& c) {
    const std::string key = op.key;
    const User target = user_at(target_index(c.users), c.users);
    auto now = [](const char* path) { return read_file(path).value_or("<absent>"); };
    if (key == "del_store" || key == "delete" || key == "readd") {
        std::string expected = c.files.store;
        auto line = store_line(target);
        auto at = expected.find(line);
        if (at == std::string::npos) {
            return "target line not in store";
        }
        expected.erase(at, line.size());
        if (now(agent_store) != expected) {
            return "store is not the old store without the target's line";
        }
    }
    if (key == "del_block") {
        std::string block = users_file_block(target);
        std::string expected = c.files.users;
        auto at = expected.find(block);
        // The directive and the empty line after it stay.
        auto kept = block.find('\n', 1) + 2;
        expected.erase(at + kept, block.size() - kept);
        if (now(users_file) != expected) {
            return "users file is not the old one without the target's access block";
        }
    }
    if (key == "backup" && (now(users_backup) != c.files.users || now(store_backup) != c.files.store)) {
        return "a backup differs from its live file";
    }
    return {};
}

// An operation on one controller, after an untimed first run: what it
// changed, the content the floor writes, and its I/O counts.
struct Prepared {
    const Controller* controller = nullptr;
    std::vector<std::string> changed;
    std::vector<Replacement> final_content;
    snmpusers_io_counts op_io{}, floor_io{};
};

std::string prepare(const Operation& op, const Controller& c, IoCounter& io, Prepared& p) {
    p.controller = &c;
    if (!lay_out(c)) {
        return "cannot lay out the controller";
    }
    const std::string tree_before = tree_listing();
    int result = 0;
    p.op_io = io.count([&] { result = run_operation(op, c.target); });
    if (result != 0) {
        return "operation failed";
    }
    if (tree_listing() != tree_before) {
        return "operation left files behind or removed some";
    }
    if (auto problem = check_effect(op, c); !problem.empty()) {
        return problem;
    }
    for (const char* path : all_files) {
        auto now = read_file(path);
        if (!now || *now != c.initial.at(path)) {
            p.changed.push_back(path);
            p.final_content.push_back({path, now.value_or("")});
        }
    }
    if (!restore(c, p.changed)) {
        return "cannot restore";
    }
    p.floor_io = io.count([&] { floor_run(op.reads, p.final_content); });
    return restore(c, p.changed) ? "" : "cannot restore";
}

struct Samples {
    std::vector<double> op, floor, cpu;  // seconds
};

// One timed run of the operation and one of its floor, each from the same
// files; false when either failed.
bool timed_run(const Operation& op, const Prepared& p, Samples& samples) {
    const Controller& c = *p.controller;
    restore(c, p.changed);
    double cpu_start = thread_cpu_seconds();
    auto start = Clock::now();
    int result = run_operation(op, c.target);
    double op_time = seconds_since(start);
    double cpu_time = thread_cpu_seconds() - cpu_start;
    restore(c, p.changed);
    start = Clock::now();
    bool floor_ok = floor_run(op.reads, p.final_content);
    double floor_time = seconds_since(start);
    if (result != 0 || !floor_ok) {
        return false;
    }
    samples.op.push_back(op_time);
    samples.floor.push_back(floor_time);
    samples.cpu.push_back(cpu_time);
    return true;
}

std::string sample_list(const std::vector<double>& v) {
    std::string text;
    for (double x : v) {
        text += (text.empty() ? "" : ",") + std::to_string(static_cast<long long>(x * 1e9));
    }
    return text;
}

// "time" or "scaling" rows of one operation on one controller.
void report_samples(const char* kind, const Operation& op, size_t users, const Samples& s) {
    auto [op_min, op_max] = std::minmax_element(s.op.begin(), s.op.end());
    auto [fl_min, fl_max] = std::minmax_element(s.floor.begin(), s.floor.end());
    std::fprintf(results, "%s\t%s\t%zu\t%zu\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\t%.0f\n", kind, op.key, users,
                 s.op.size(), median(s.op) * 1e9, median(s.floor) * 1e9, *op_min * 1e9, *op_max * 1e9,
                 *fl_min * 1e9, *fl_max * 1e9, median(s.cpu) * 1e9);
    std::fprintf(results, "samples\t%s\t%s\t%zu\t%s\t%s\t%s\n", kind, op.key, users, sample_list(s.op).c_str(),
                 sample_list(s.floor).c_str(), sample_list(s.cpu).c_str());
}

void run_case(benchmark::State& state, const Operation& op, const Controller& c, IoCounter& io) {
    Prepared p;
    if (auto error = prepare(op, c, io, p); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    Samples samples;
    for (auto _ : state) {
        if (!timed_run(op, p, samples)) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(samples.op.back());
    }
    if (samples.op.empty()) {
        return;
    }
    double op_median = median(samples.op), floor_median = median(samples.floor);
    state.counters["median_ms"] = op_median * 1e3;
    state.counters["floor_ms"] = floor_median * 1e3;
    state.counters["ratio"] = op_median / floor_median;
    state.counters["cpu_ms"] = median(samples.cpu) * 1e3;
    if (io.present()) {
        state.counters["fsyncs"] = static_cast<double>(p.op_io.fsync_calls);
        state.counters["floor_fsyncs"] = static_cast<double>(p.floor_io.fsync_calls);
    }
    report_samples("time", op, c.users, samples);
    if (io.present()) {
        std::fprintf(results, "io\t%s\t%zu\t%s\t%s\n", op.key, c.users, io_fields(p.op_io).c_str(),
                     io_fields(p.floor_io).c_str());
        std::string order;
        for (unsigned i = 0; i < p.op_io.renamed_count; ++i) {
            order += (order.empty() ? "" : ",") + std::string(p.op_io.renamed[i]);
        }
        std::fprintf(results, "replaced\t%s\t%zu\t%s\n", op.key, c.users, order.empty() ? "-" : order.c_str());
    }
    std::string names;
    for (const auto& path : p.changed) {
        names += (names.empty() ? "" : ",") + path;
    }
    std::fprintf(results, "changed\t%s\t%zu\t%s\n", op.key, c.users, names.empty() ? "-" : names.c_str());
    std::fflush(results);
}

// The growth of one operation with the controller's size, the sizes taken in
// turn within every round, so that a slow spell of the machine falls on all
// of them alike rather than on one size.
void run_scaling(benchmark::State& state, const Operation& op, const std::vector<const Controller*>& controllers,
                 IoCounter& io) {
    std::vector<Prepared> prepared(controllers.size());
    for (size_t i = 0; i < controllers.size(); ++i) {
        if (auto error = prepare(op, *controllers[i], io, prepared[i]); !error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    std::vector<Samples> samples(controllers.size());
    for (auto _ : state) {
        double round = 0;
        for (size_t i = 0; i < controllers.size(); ++i) {
            if (!lay_out(*controllers[i]) || !timed_run(op, prepared[i], samples[i])) {
                state.SkipWithError("a run failed");
                return;
            }
            round += samples[i].op.back();
        }
        state.SetIterationTime(round);
    }
    for (size_t i = 0; i < controllers.size(); ++i) {
        report_samples("scaling", op, controllers[i]->users, samples[i]);
    }
    std::fflush(results);
}

// ---- Child processes -------------------------------------------------------------

std::string self_path() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    path[n] = '\0';
    return path;
}

// The environment without the I/O interposer.
std::vector<char*> clean_environment() {
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(nullptr);
    return env;
}

// Runs a program and gives back its standard output and exit status.
std::pair<std::string, int> run_program(std::vector<std::string> args, bool quiet_stderr) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return {"", -1};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (quiet_stderr) {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    auto env = clean_environment();
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) {
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (spawned != 0) {
        return {out, -1};
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':') {
            return std::strtol(line.c_str() + len + 1, nullptr, 10);
        }
    }
    return -1;
}

// The child: one run of the operation, its peak memory above what the
// process held before it ("5" to clear_refs resets the peak to the current
// size), and callgrind events collected around the call alone.
int child_main(const Options& o) {
    const Operation* op = find_operation(o.child);
    if (op == nullptr) {
        std::fprintf(stderr, "unknown operation %s\n", o.child.c_str());
        return 2;
    }
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    long before = status_kb("VmHWM");
    long rss_before = status_kb("VmRSS");
    CALLGRIND_TOGGLE_COLLECT;
    int result = run_operation(*op, o.target);
    CALLGRIND_TOGGLE_COLLECT;
    long after = status_kb("VmHWM");
    std::fflush(stdout);
    std::printf("\nchild\t%d\t%ld\t%ld\t%ld\n", result, rss_before, before, after);
    return 0;
}

struct ChildReport {
    bool ok = false;
    int result = -1;
    long rss_before = 0, hwm_before = 0, hwm_after = 0;
};

ChildReport parse_child(const std::string& out) {
    ChildReport r;
    auto at = out.rfind("\nchild\t");
    if (at == std::string::npos) {
        return r;
    }
    r.ok = std::sscanf(out.c_str() + at + 7, "%d\t%ld\t%ld\t%ld", &r.result, &r.rss_before, &r.hwm_before,
                       &r.hwm_after) == 4;
    return r;
}

void measure_memory(const Controller& c) {
    // The running image itself, even if a build has replaced the file since.
    const std::string self = "/proc/self/exe";
    for (const auto& op : operations()) {
        if (!lay_out(c)) {
            std::fprintf(stderr, "memory: cannot lay out %zu users\n", c.users);
            return;
        }
        auto [out, status] = run_program({self, "--child=" + std::string(op.key), "--target=" + c.target}, false);
        ChildReport r = parse_child(out);
        if (status != 0 || !r.ok || r.result != 0) {
            std::fprintf(stderr, "memory: %s at %zu users failed (status %d)\n", op.key, c.users, status);
            continue;
        }
        std::fprintf(results, "memory\t%s\t%zu\t%ld\t%ld\t%ld\n", op.key, c.users, r.rss_before, r.hwm_before,
                     r.hwm_after);
        std::fprintf(stderr, "memory %-14s %6zu users: peak %ld KiB, %+ld KiB over the %ld KiB before\n", op.key,
                     c.users, r.hwm_after, r.hwm_after - r.rss_before, r.rss_before);
        std::fflush(results);
    }
}

// "Class::function" from a callgrind_annotate function column: no file, no
// object, no parameters, no template arguments, the last two components.
std::string short_function_name(std::string name) {
    if (auto bracket = name.rfind(" ["); bracket != std::string::npos) {
        name.erase(bracket);
    }
    for (size_t at; (at = name.find("(anonymous namespace)::")) != std::string::npos;) {
        name.erase(at, 23);
    }
    if (auto colon = name.find(':'); colon != std::string::npos && colon + 1 < name.size() && name[colon + 1] != ':') {
        name.erase(0, colon + 1);  // the file
    }
    if (auto paren = name.find('('); paren != std::string::npos) {
        name.erase(paren);
    }
    std::string plain;
    int depth = 0;
    for (char ch : name) {
        depth += ch == '<' ? 1 : ch == '>' ? -1 : 0;
        if (depth == 0 && ch != '>') {
            plain += ch;
        }
    }
    size_t last = plain.rfind("::");
    if (last != std::string::npos && last > 0) {
        size_t before = plain.rfind("::", last - 1);
        if (before != std::string::npos) {
            plain.erase(0, before + 2);
        }
    }
    return plain;
}

// The five functions with the most instructions of their own, with their
// share: "name=12.3;name=4.5;...". callgrind_annotate lists a function once
// per source file its code came from (inlined headers): those are added up.
std::string hotspots(const std::string& out_file, unsigned long long total) {
    auto [text, status] = run_program({"callgrind_annotate", "--threshold=100", out_file}, true);
    if (status != 0 || total == 0) {
        return "-";
    }
    std::map<std::string, double> by_name;
    std::stringstream in(text);
    std::string line;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.find("file:function") != std::string::npos) {
            in_table = true;
            std::getline(in, line);  // the rule under the header
            continue;
        }
        if (!in_table) {
            continue;
        }
        if (line.empty() || line[0] == '-') {
            break;  // the end of the function table; annotated source follows
        }
        // "  168,398,565 (31.37%)  ???:dictionary_set [/usr/lib/...]"
        std::string digits;
        size_t i = 0;
        while (i < line.size() &&
               (line[i] == ' ' || line[i] == ',' || std::isdigit(static_cast<unsigned char>(line[i])))) {
            if (std::isdigit(static_cast<unsigned char>(line[i]))) {
                digits += line[i];
            }
            ++i;
        }
        auto paren = line.find(')', i);
        if (digits.empty() || paren == std::string::npos) {
            continue;
        }
        std::string name = line.substr(paren + 1);
        name.erase(0, name.find_first_not_of(' '));
        by_name[short_function_name(name)] += 100.0 * std::strtod(digits.c_str(), nullptr) / static_cast<double>(total);
    }
    std::vector<std::pair<double, std::string>> ranked;
    for (const auto& [name, share] : by_name) {
        ranked.emplace_back(share, name);
    }
    std::sort(ranked.rbegin(), ranked.rend());
    std::string list;
    for (size_t k = 0; k < ranked.size() && k < 5; ++k) {
        char item[256];
        std::snprintf(item, sizeof item, "%s=%.1f", ranked[k].second.c_str(), ranked[k].first);
        list += (list.empty() ? "" : ";") + std::string(item);
    }
    return list.empty() ? "-" : list;
}

int instructions_main(const Options& o) {
    const Operation* op = find_operation(o.instructions);
    if (op == nullptr || o.users == 0) {
        std::fprintf(stderr, "--instructions=OP needs a known OP and --users=N\n");
        return 2;
    }
    Controller c = make(o.users);
    if (!lay_out(c)) {
        std::fprintf(stderr, "cannot lay out the controller\n");
        return 1;
    }
    const std::string out_file = "/tmp/callgrind.out";
    auto start = Clock::now();
    auto [out, status] = run_program({"valgrind", "--tool=callgrind", "--collect-atstart=no",
                                      "--callgrind-out-file=" + out_file, self_path(),
                                      "--child=" + std::string(op->key), "--target=" + c.target},
                                     true);
    double took = seconds_since(start);
    ChildReport r = parse_child(out);
    if (status != 0 || !r.ok || r.result != 0) {
        std::fprintf(stderr, "callgrind run of %s at %zu users failed (status %d)\n", op->key, o.users, status);
        return 1;
    }
    std::ifstream in(out_file);
    std::string line;
    unsigned long long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0 || (total == 0 && line.rfind("summary:", 0) == 0)) {
            total = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    std::printf("instructions\t%s\t%zu\t%llu\t%.1f\n", op->key, o.users, total, took);
    std::printf("hotspots\t%s\t%zu\t%s\n", op->key, o.users, hotspots(out_file, total).c_str());
    return total > 0 ? 0 : 1;
}

// ---- Format check -------------------------------------------------------------

std::string dump_of(const char* path) {
    dictionary* d = iniparser_load(path);
    if (d == nullptr) {
        return "<unparsable>";
    }
    char* data = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&data, &size);
    iniparser_dump_ini(d, stream);
    std::fclose(stream);
    iniparser_freedict(d);
    std::string text(data, size);
    std::free(data);
    return text;
}

// Builds a small controller with SNMPAddUser and compares it with the
// generated one: the users file byte for byte, the settings file as
// iniparser writes it back.
bool check_format() {
    const size_t n = 9;
    clear_root();
    durable_replace(users_file, "");
    durable_replace(agent_store, std::string(store_head) + store_tail);
    if (createDefaultSNMPConfFile() != 0) {
        std::fprintf(stderr, "format check: createDefaultSNMPConfFile failed\n");
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        User u = user_at(i, n);
        if (SNMPAddUser(u.name.c_str(), password_of(u).c_str(),
                        u.read_only ? SNMP_ACCESS_READ_ONLY : SNMP_ACCESS_READ_WRITE,
                        u.sha ? SNMP_AUTH_SHA : SNMP_AUTH_MD5, u.aes ? SNMP_PRIV_AES : SNMP_PRIV_DES) != 0) {
            std::fprintf(stderr, "format check: SNMPAddUser(%s) failed\n", u.name.c_str());
            return false;
        }
    }
    ControllerFiles generated = make_controller(n);
    bool ok = true;
    // The generated keys have the shape of the library's, not its values.
    auto keys_masked = [](std::string text) {
        for (size_t at = text.find(" -m 0x"); at != std::string::npos; at = text.find(" -m 0x", at + 1)) {
            size_t end = text.find_first_not_of("0123456789abcdef", at + 6);
            text.replace(at + 4, (end == std::string::npos ? text.size() : end) - (at + 4), "KEY");
        }
        return text;
    };
    if (keys_masked(read_file(users_file).value_or("")) != keys_masked(generated.users)) {
        std::fprintf(stderr, "format check: the users file differs from what SNMPAddUser writes\n");
        ok = false;
    }
    // The library appends a new section in its own text form and leaves the
    // sections it does not change as they are; the generated file has every
    // section as iniparser writes it back. iniparser must read the same from
    // both.
    const std::string written = dump_of(settings_file);
    if (written != generated.settings) {
        size_t at = 0;
        while (at < written.size() && at < generated.settings.size() && written[at] == generated.settings[at]) {
            ++at;
        }
        std::fprintf(stderr, "format check: iniparser reads another settings file than the library writes, at byte %zu "
                     "of its dump:\n%s\n",
                     at, written.substr(at > 40 ? at - 40 : 0, 120).c_str());
        ok = false;
    }
    clear_root();
    return ok;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    if (int status = sandbox::enter(argc, argv); status >= 0) {
        return status;
    }
    using namespace bench;
    Options options = parse_options(argc, argv);
    if (!options.child.empty()) {
        return child_main(options);
    }
    if (!options.instructions.empty()) {
        return instructions_main(options);
    }

    // Result rows on the original standard output; everything else, the
    // library's messages and Google Benchmark's table included, on stderr.
    results = fdopen(dup(1), "w");
    dup2(2, 1);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    if (!check_format()) {
        return 1;
    }

    static IoCounter io;
    if (!io.present()) {
        std::fprintf(stderr, "io_counter interposer not preloaded: no I/O counts\n");
    }
    std::vector<size_t> all_sizes = options.sizes;
    all_sizes.insert(all_sizes.end(), options.series.begin(), options.series.end());
    for (size_t s : options.memory_sizes) {
        all_sizes.push_back(s);
    }
    std::sort(all_sizes.begin(), all_sizes.end());
    all_sizes.erase(std::unique(all_sizes.begin(), all_sizes.end()), all_sizes.end());

    static std::map<size_t, Controller> controllers;
    for (size_t n : all_sizes) {
        controllers.emplace(n, make(n));
        const auto& f = controllers[n].files;
        std::fprintf(results, "files\t%zu\t%zu\t%zu\t%zu\n", n, f.users.size(), f.store.size(), f.settings.size());
    }
    for (size_t n : options.sizes) {
        for (const auto& op : operations()) {
            const Operation* p = &op;
            const Controller* c = &controllers[n];
            std::string name = std::string(op.key) + "/users:" + std::to_string(n);
            benchmark::RegisterBenchmark(name.c_str(), [p, c](benchmark::State& state) { run_case(state, *p, *c, io); })
                ->UseManualTime()
                ->Iterations(reps_for(n, options.reps_scale))
                ->Unit(benchmark::kMillisecond);
        }
    }
    // The agent-file steps over the sizes of the series in turn, and the add,
    // SNMPGetUser and SetSNMPConfig beside them.
    static std::vector<const Controller*> series;
    for (size_t n : options.series) {
        series.push_back(&controllers[n]);
    }
    for (const auto& op : operations()) {
        const std::string key = op.key;
        if (!(op.group == Group::agent || key == "add_new" || key == "set_settings" || key == "get" || key == "find")) {
            continue;
        }
        if (series.size() < 2) {
            continue;
        }
        const Operation* p = &op;
        benchmark::RegisterBenchmark(("scaling/" + key).c_str(),
                                     [p](benchmark::State& state) { run_scaling(state, *p, series, io); })
            ->UseManualTime()
            ->Iterations(reps_for(series.back()->users, options.reps_scale))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (size_t n : options.memory_sizes) {
        measure_memory(controllers[n]);
    }
    clear_root();
    std::fclose(results);
    return 0;
}
