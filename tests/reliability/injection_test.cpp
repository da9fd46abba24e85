// SPDX-License-Identifier: Apache-2.0
// Every byte value at every position of a user name and of a password, over
// lengths from 0 to 4096: an input the library accepts adds exactly the
// intended lines and section, read the way the agent and iniparser read
// them; an input it refuses changes nothing.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>

#include "agent_fixture.hpp"
#include "controller.hpp"
#include "snmpusers.h"

using namespace controller;
using harness::read_file;
using harness::write_file;
using harness::lines_of;

namespace {

const std::string bob = fixture::directive("bob", "SHA bobpass12 AES") + fixture::access_block("bob", false, "priv");
const std::string bob_store = fixture::store_head + fixture::store_line("bob") + fixture::store_tail;
const std::string bob_settings =
    fixture::default_settings + "[bob]\nSNMPStatus=1\nSNMPAccess=2\nAUTHProtocol=1\nPrivProtocol=2\n\n";

void write_controller() {
    write_file(harness::users_file, bob);
    write_file(harness::agent_store, bob_store);
    write_file(harness::settings_file, bob_settings);
}

std::vector<size_t> lengths() {
    std::vector<size_t> out;
    for (size_t n = 0; n <= 40; ++n) {
        out.push_back(n);
    }
    for (size_t n : {63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 512, 1023, 1024, 1025, 2047, 2048, 4095, 4096}) {
        out.push_back(n);
    }
    return out;
}


// A SHA-1 master key as the library writes it after "-m"; the key itself is
// checked against the agent elsewhere, here only that it is one token.
bool is_sha1_key(const std::string& token) {
    return token.size() == 42 && token.rfind("0x", 0) == 0 &&
           token.find_first_not_of("0123456789abcdef", 2) == std::string::npos;
}

// The users file as the agent reads it, with every master key after "-m"
// written as "KEY".
std::vector<std::vector<std::string>> agent_view_of_keys(const std::string& text) {
    auto lines = agent_view(text);
    for (auto& line : lines) {
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i - 1] == "-m" && is_sha1_key(line[i])) {
                line[i] = "KEY";
            }
        }
    }
    return lines;
}

// The lines an add of NAME (read-write, SHA and AES) appends, as an
// operator reads them; KEY stands for a master key.
const std::string added_user = R"(
createUser NAME SHA -m KEY AES -m KEY

group incremental usm NAME
rwuser NAME priv
)";

// What the agent must read after adding `name` with `password`: the shared
// head, bob's lines, then the new user's, each token NAME read as the value
// given. An empty password changes the user without a directive.
std::vector<std::vector<std::string>> expected_users(const std::string& name, const std::string& password) {
    auto lines = agent_view(fixture::shared_head);
    for (auto line : agent_view(bob)) {
        lines.push_back(std::move(line));
    }
    for (auto line : agent_view(added_user)) {
        if (line[0] == "createUser" && password.empty()) {
            continue;
        }
        for (auto& token : line) {
            token = token == "NAME" ? name : token;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

std::map<std::string, std::string> expected_settings(const std::string& name) {
    auto entries = *ini_view(bob_settings);
    std::string section;
    for (unsigned char c : name) {
        section += static_cast<char>(std::tolower(c));
    }
    entries[section] = "";
    entries[section + ":snmpstatus"] = "1";
    entries[section + ":snmpaccess"] = "2";
    entries[section + ":authprotocol"] = "1";
    entries[section + ":privprotocol"] = "2";
    return entries;
}

// The problems with the files after an accepted add, none when it wrote
// exactly the intended lines and section.
std::vector<std::string> check_accepted(const std::string& name, const std::string& password) {
    std::vector<std::string> problems;
    auto users = read_file(harness::users_file).value_or("");
    if (agent_view_of_keys(users) != expected_users(name, password)) {
        problems.push_back("users file as the agent reads it:\n" + users);
    }
    for (const auto& line : lines_of(users)) {
        if (line.size() + 1 >= 1024) {
            problems.push_back("a line the agent reads in pieces (1024-byte buffer)");
        }
    }
    if (read_file(harness::agent_store) != bob_store) {
        problems.push_back("store changed");
    }
    auto settings = ini_view(read_file(harness::settings_file).value_or(""));
    if (!settings || *settings != expected_settings(name)) {
        problems.push_back("settings file as iniparser reads it:\n" + read_file(harness::settings_file).value_or(""));
    }
    return problems;
}

bool unchanged() {
    return read_file(harness::users_file) == bob && read_file(harness::agent_store) == bob_store &&
           read_file(harness::settings_file) == bob_settings;
}

struct Figures {
    long tried = 0, accepted = 0, injected = 0, changed_when_refused = 0;
    char first_problem[2048] = "";
};

void note(Figures& f, const std::string& problem) {
    if (f.first_problem[0] == '\0') {
        std::snprintf(f.first_problem, sizeof f.first_problem, "%s", problem.c_str());
    }
}

// Calls `each` with every byte at every position of `length` bytes of
// `base` (the empty input for length 0).
void for_each_input(size_t length, char base, const std::function<void(const std::string&)>& each) {
    std::string input(length, base);
    if (length == 0) {
        each(input);
    }
    for (size_t pos = 0; pos < length; ++pos) {
        // Quick: the first two, the middle and the last two positions only.
        if (quick() && pos > 1 && pos != length / 2 && pos + 2 < length) {
            continue;
        }
        for (int byte = 0; byte < 256; ++byte) {
            input[pos] = static_cast<char>(byte);
            each(input);
        }
        input[pos] = base;
    }
}

using Call = std::function<int(const std::string&)>;
using Intended = std::function<std::pair<std::string, std::string>(const std::string&)>;

// One worker's share of the inputs (every `workers`-th), in a mount
// namespace of its own with fresh file systems, so that workers run side by
// side on the same fixed paths.
Figures run_share(const Call& call, const Intended& intended, char base, unsigned worker, unsigned workers) {
    Figures f;
    ::unshare(CLONE_NEWNS);
    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    mount_file_systems();
    harness::fresh_root();
    write_controller();
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    size_t index = 0;
    for (size_t length : lengths()) {
        for_each_input(length, base, [&](const std::string& input) {
            if (index++ % workers != worker) {
                return;
            }
            ++f.tried;
            std::string text = input.substr(0, input.find('\0'));  // what a C caller passes
            if (call(text) == 0) {
                ++f.accepted;
                auto [name, password] = intended(text);
                auto problems = check_accepted(name, password);
                if (!problems.empty()) {
                    ++f.injected;
                    note(f, "accepted input of length " + std::to_string(length) + " wrote more than intended: " +
                                problems.front());
                }
                write_controller();
            } else if (length <= 40 && !unchanged()) {
                ++f.changed_when_refused;
                note(f, "a refused input of length " + std::to_string(length) + " changed a file");
                write_controller();
            }
        });
        if (!unchanged()) {  // longer inputs: checked once per length
            ++f.changed_when_refused;
            note(f, "a refused input of length " + std::to_string(length) + " changed a file");
            write_controller();
        }
    }
    return f;
}

Figures sweep(const Call& call, const Intended& intended, char base) {
    unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    if (const char* w = std::getenv("SNMPUSERS_WORKERS")) {
        workers = static_cast<unsigned>(std::max(1, std::atoi(w)));
    }
    std::vector<std::pair<pid_t, int>> children;
    std::fflush(nullptr);
    for (unsigned w = 0; w < workers; ++w) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            ::close(fds[0]);
            Figures f = run_share(call, intended, base, w, workers);
            (void)!::write(fds[1], &f, sizeof f);
            _exit(0);
        }
        ::close(fds[1]);
        children.push_back({pid, fds[0]});
    }
    Figures total;
    for (auto [pid, fd] : children) {
        Figures f;
        bool got = ::read(fd, &f, sizeof f) == static_cast<ssize_t>(sizeof f);
        ::close(fd);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(got && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "a worker died: status " << status << ", report " << (got ? "read" : "missing");
        total.tried += f.tried;
        total.accepted += f.accepted;
        total.injected += f.injected;
        total.changed_when_refused += f.changed_when_refused;
        if (total.first_problem[0] == '\0') {
            std::memcpy(total.first_problem, f.first_problem, sizeof f.first_problem);
        }
    }
    EXPECT_STREQ(total.first_problem, "");
    return total;
}

class Injection : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
    void SetUp() override {
        SandboxTest::SetUp();
        write_controller();
    }
};

TEST_F(Injection, UserNames) {
    Figures f = sweep([](const std::string& name) { return AddSNMPUserPwd(name.c_str(), "goodpass1", 1, 1, 1); },
                      [](const std::string& name) { return std::make_pair(name, std::string("goodpass1")); }, 'u');
    std::printf("%suser names: tried %ld, accepted %ld, accepted with more than intended %ld, refused but changed "
                "a file %ld\n",
                quick() ? "(quick) " : "", f.tried, f.accepted, f.injected, f.changed_when_refused);
    EXPECT_EQ(f.injected, 0);
    EXPECT_EQ(f.changed_when_refused, 0);
    EXPECT_GT(f.accepted, 0);
}

TEST_F(Injection, Passwords) {
    Figures f = sweep([](const std::string& password) { return AddSNMPUserPwd("carol", password.c_str(), 1, 1, 1); },
                      [](const std::string& password) { return std::make_pair(std::string("carol"), password); }, 'p');
    std::printf("%spasswords: tried %ld, accepted %ld, accepted with more than intended %ld, refused but changed "
                "a file %ld\n",
                quick() ? "(quick) " : "", f.tried, f.accepted, f.injected, f.changed_when_refused);
    EXPECT_EQ(f.injected, 0);
    EXPECT_EQ(f.changed_when_refused, 0);
    EXPECT_GT(f.accepted, 0);
}

}  // namespace
