// SPDX-License-Identifier: Apache-2.0
#include "agent_session.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "snmpusers.h"

extern char** environ;

namespace fs = std::filesystem;

namespace e2e {

// PrintToString quotes the text and escapes its newlines, so a missing line end shows in a failure
// message.
void PrintTo(const Reply& reply, std::ostream* os) {
    *os << "exit " << reply.status << ", output " << testing::PrintToString(reply.text);
}

// Sends the child's stdout and stderr into one pipe, reads until the end and then collects the
// exit status. If the pipe or the launch fails, it records a test failure and returns a default
// Reply. The list must hold at least the program's name.
Reply run(const std::vector<std::string>& argv) {
    Reply reply;
    int fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 as
    // 1 and 2 lose the flag and stay open there.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return reply;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // These pointers refer to the strings in argv, which outlive the spawn call. The array has to
    // end with a null pointer.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t child = -1;
    int error = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(error);
        return reply;
    }
    char chunk[4096];
    ssize_t n;
    // The loop ends once no write end is open, which is why the parent closed its own copy first.
    // Reading comes before waitpid because a child that fills the pipe would block and not exit.
    // An interrupted read is retried.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            reply.text.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal is reported as a shell does it: signal 9 becomes status 137.
    reply.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return reply;
}

namespace {

// A started program whose output goes to a memory file.
struct Running {
    // Both fields stay -1 until their step succeeds, and finish() tests them separately: after a
    // failed launch there is a descriptor to close but no child to wait for.
    pid_t pid = -1;
    int output = -1;
};

// Returns without waiting. With a memory file a child can write all its output though nobody reads
// yet, where a full pipe would stall it. The result has to go to finish(), which reaps the child
// and closes the file.
Running start(const std::vector<std::string>& argv) {
    Running r;
    r.output = ::memfd_create("reply", MFD_CLOEXEC);
    if (r.output < 0) {
        ADD_FAILURE() << "memfd_create: " << std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, r.output, 1);
    posix_spawn_file_actions_adddup2(&actions, r.output, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int error = posix_spawnp(&r.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(error);
        // After a failed posix_spawnp the pid's content is unspecified, so it is put back to the
        // value that finish() skips.
        r.pid = -1;
    }
    return r;
}

Reply finish(Running& r) {
    Reply reply;
    // The test also keeps -1 away from waitpid, which would take it to mean whichever child ends
    // first.
    if (r.pid > 0) {
        int status = 0;
        while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
        }
        reply.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        char chunk[4096];
        ssize_t n;
        off_t at = 0;
        // The child's writes moved the file offset that both processes share, so a plain read
        // would start at the end; pread with its own position starts at 0.
        while ((n = ::pread(r.output, chunk, sizeof chunk, at)) > 0) {
            reply.text.append(chunk, static_cast<size_t>(n));
            at += n;
        }
    }
    if (r.output >= 0) {
        ::close(r.output);
    }
    return reply;
}

}  // namespace

// Replies come back in the order of the commands, whichever ends first. Five commands with at_once
// 2 run as 0-1, 2-3 and 4, each batch starting after the one before has finished. at_once must be
// above 0, or the outer loop would not advance.
std::vector<Reply> run_all(const std::vector<std::vector<std::string>>& commands, size_t at_once) {
    std::vector<Reply> replies;
    for (size_t first = 0; first < commands.size(); first += at_once) {
        std::vector<Running> batch;
        for (size_t i = first; i < commands.size() && i < first + at_once; ++i) {
            batch.push_back(start(commands[i]));
        }
        for (auto& r : batch) {
            replies.push_back(finish(r));
        }
    }
    return replies;
}

namespace {

std::vector<std::string> client_argv(const Client& c, const char* tool) {
    // The timeout must stay at index 3, where get_command() and set_command() overwrite it. With
    // one second and no retries, an unanswered request fails quickly. Options come before the
    // host, and callers append the OID after it.
    std::vector<std::string> argv = {tool, "-v3", "-t", "1", "-r", "0", "-On", "-l", c.level, "-u", c.user};
    if (!c.auth.empty()) {
        argv.insert(argv.end(), {"-a", c.auth, "-A", c.auth_pass});
    }
    if (!c.priv.empty()) {
        argv.insert(argv.end(), {"-x", c.priv, "-X", c.priv_pass});
    }
    argv.push_back("127.0.0.1");
    return argv;
}

}  // namespace

// A value without a case gives an empty string, which client_argv() takes as a sign to leave out
// the option and its password.
const char* auth_keyword(int auth) {
    switch (auth) {
    case sha:
        return "SHA";
    case md5:
        return "MD5";
    case sha224:
        return "SHA-224";
    case sha256:
        return "SHA-256";
    case sha384:
        return "SHA-384";
    case sha512:
        return "SHA-512";
    }
    return "";
}

const char* priv_keyword(int priv) {
    switch (priv) {
    case des:
        return "DES";
    case aes:
        return "AES";
    case aes192:
        return "AES-192";
    case aes256:
        return "AES-256";
    }
    return "";
}

std::vector<std::string> Client::get_command(const std::string& oid, int timeout_seconds) const {
    auto argv = client_argv(*this, "snmpget");
    argv[3] = std::to_string(timeout_seconds);  // after "-t"
    argv.push_back(oid);
    return argv;
}

// The "s" makes snmpset send the value as a string, so this suits string objects such as
// sysContact.
std::vector<std::string> Client::set_command(const std::string& oid, const std::string& value,
                                             int timeout_seconds) const {
    auto argv = client_argv(*this, "snmpset");
    argv[3] = std::to_string(timeout_seconds);  // after "-t"
    argv.insert(argv.end(), {oid, "s", value});
    return argv;
}

Reply Client::get(const std::string& oid) const { return run(get_command(oid)); }

Reply Client::set(const std::string& oid, const std::string& value) const { return run(set_command(oid, value)); }

Reply Client::walk(const std::string& oid) const {
    auto argv = client_argv(*this, "snmpwalk");
    argv.push_back(oid);
    return run(argv);
}

// Credentials above the new level are cleared so that client_argv() does not pass them. The
// function is for lowering: going up would not bring back protocols that the client lacks.
Client Client::at_level(const std::string& new_level) const {
    Client c = *this;
    c.level = new_level;
    if (new_level != "authPriv") {
        c.priv.clear();
        c.priv_pass.clear();
    }
    if (new_level == "noAuthNoPriv") {
        c.auth.clear();
        c.auth_pass.clear();
    }
    return c;
}

// Replaces the password of each protocol in use, since client_for() gives both the same one; a
// client without protocols comes back unchanged.
Client Client::with_password(const std::string& password) const {
    Client c = *this;
    if (!c.auth.empty()) {
        c.auth_pass = password;
    }
    if (!c.priv.empty()) {
        c.priv_pass = password;
    }
    return c;
}

// Level and password stay as they are, so the client should already be at authPriv.
Client Client::with_priv(Priv protocol) const {
    Client c = *this;
    c.priv = priv_keyword(protocol);
    return c;
}

// Derives the level from the protocols: without authentication, priv and password are ignored;
// without privacy, the password serves authentication alone; otherwise it serves both.
Client client_for(const std::string& user, const std::string& password, int auth, int priv) {
    Client c;
    c.user = user;
    if (auth == no_auth) {
        c.level = "noAuthNoPriv";
        return c;
    }
    c.auth = auth_keyword(auth);
    c.auth_pass = password;
    if (priv == no_priv) {
        c.level = "authNoPriv";
        return c;
    }
    c.level = "authPriv";
    c.priv = priv_keyword(priv);
    c.priv_pass = password;
    return c;
}

// The whole reply must match. As run() merges stderr into the text, a stray warning from the tool
// fails the check too.
testing::AssertionResult reads_sys_name(const Client& client) {
    Reply reply = client.get(sys_name);
    if (reply == Reply{0, sys_name_line}) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << client.user << " (" << client.level << ") cannot read sysName.0: exit "
                                       << reply.status << ", output:\n"
                                       << reply.text;
}

// Asks for both a failing status and no " = ", the mark of a printed value. A "No Such Object"
// line with exit 0 therefore counts as served.
testing::AssertionResult refused(const Reply& reply) {
    if (reply.status != 0 && reply.text.find(" = ") == std::string::npos) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "served: exit " << reply.status << ", output:\n" << reply.text;
}

// The set must echo the new value and a separate get must return it, so an acknowledged but
// unstored set fails. The value goes unescaped into the expected line, so it should be plain text.
testing::AssertionResult sets_sys_contact(const Client& client, const std::string& value) {
    const std::string line = sys_contact + " = STRING: \"" + value + "\"\n";
    Reply set = client.set(sys_contact, value);
    if (set != Reply{0, line}) {
        return testing::AssertionFailure() << client.user << " cannot set sysContact.0: exit " << set.status
                                           << ", output:\n"
                                           << set.text;
    }
    Reply get = client.get(sys_contact);
    if (get != Reply{0, line}) {
        return testing::AssertionFailure() << client.user << " set sysContact.0 but reads back: " << get.text;
    }
    return testing::AssertionSuccess();
}

namespace {

constexpr const char* agent_log = "/var/log/snmpd.log";

// Accepts a line that ends with the version: "NET-SNMP version 1.2" counts, while the same line
// followed by a space and more words does not.
bool is_agent_ready_line(const std::string& line) {
    const std::string head = "NET-SNMP version ";
    return line.rfind(head, 0) == 0 && line.find(' ', head.size()) == std::string::npos;
}

// A file that read_file() gives no value for reads as empty, so a process that ends during a scan
// of /proc simply does not match.
std::string read_text(const std::string& path) { return harness::read_file(path).value_or(""); }

bool restart_script_running() {
    for (auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = read_text(entry.path() / "cmdline");
        if (cmdline.find("/etc/init.d/netsnmp") != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Counts over the whole log, so one figure says little; a restart shows as a rise between two
// calls.
int agent_starts() {
    std::istringstream log(read_text(agent_log));
    int count = 0;
    for (std::string line; std::getline(log, line);) {
        count += is_agent_ready_line(line) ? 1 : 0;
    }
    return count;
}

// Take starts_before from agent_starts() ahead of the action that triggers the restart, or the new
// start may already be included and the wait runs out.
void wait_for_background_restart(int starts_before) {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(15);
    while (steady_clock::now() < deadline) {
        // Both conditions are needed: the ready line can appear while the script is still at work,
        // and the absence of a script may mean that it has not begun yet.
        if (agent_starts() > starts_before && !restart_script_running()) {
            return;
        }
        std::this_thread::sleep_for(milliseconds(50));
    }
    ADD_FAILURE() << "the background restart did not finish";
}

std::vector<int> running_agents() {
    std::vector<int> pids;
    for (auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = read_text(entry.path() / "stat");
        // The name in parentheses may itself contain ")" or spaces, so the state is looked up
        // after the last one. "12 (snmpd) Z 1" gives ") Z": a process that has ended but is not
        // yet reaped, which does not count as running.
        auto close = stat.rfind(')');
        bool zombie = close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
        if (!zombie && read_text(entry.path() / "comm") == "snmpd\n") {
            pids.push_back(std::stoi(name));
        }
    }
    return pids;
}

std::vector<std::string> files_holding(const std::string& top, const std::string& needle) {
    std::vector<std::string> found;
    for (auto& entry : fs::recursive_directory_iterator(top)) {
        // is_regular_file() follows symbolic links, so a linked file is searched as well and
        // listed under the link's path; linked directories are not entered.
        if (entry.is_regular_file() && read_text(entry.path()).find(needle) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

void AgentTest::SetUp() {
    harness::SandboxTest::SetUp();
    // An agent left from elsewhere could answer this test's clients. A failed assertion here makes
    // GoogleTest skip the test body, though TearDown still runs.
    ASSERT_TRUE(running_agents().empty());
    for (const char* dir : {"/var/run", "/var/log", "/var/lib/snmpusers-agent"}) {
        fs::create_directories(dir);
    }
    // The clients keep their state here; made beforehand so that they do not
    // print "Created directory".
    fs::create_directories("/var/lib/snmp/cert_indexes");
    const std::string fixture = SNMPUSERS_E2E_AGENT_FIXTURE;
    // The init script needs the execute bits, unlike the configuration written next.
    harness::write_file("/etc/init.d/netsnmp", *harness::read_file(fixture + "/netsnmp"), 0755);
    harness::write_file("/var/lib/snmpusers-agent/snmpd.conf", *harness::read_file(fixture + "/snmpd.conf"), 0644);
    ASSERT_EQ(createDefaultSNMPConfFile(), 0);
}

void AgentTest::TearDown() {
    stop_snmp();
    // The process list decides here, not the result of stop_snmp(). A leftover agent counts as a
    // failure, so the files below are printed in that case too.
    EXPECT_TRUE(running_agents().empty()) << "an agent is still running after stop_snmp()";
    if (HasFailure()) {
        std::cout << "--- " << harness::users_file << ":\n"
                  << read_text(harness::users_file) << "--- " << harness::agent_store << ":\n"
                  << read_text(harness::agent_store) << "--- " << agent_log << ":\n"
                  << read_text(agent_log);
    }
}

bool erase_user(const char* name) {
    // The last error is read right after a failed apply, before another library call can replace
    // it. With no agent running the result is still true; other apply errors give false.
    if (SNMPEraseUser(name) != 0) {
        return false;
    }
    // A stopped agent starts without the user: the erase needs no apply then.
    return SNMPApplyUsers() == 0 || SNMPUsersLastError() == SNMPUSERS_ERROR_AGENT_NOT_RUNNING;
}

}  // namespace e2e
