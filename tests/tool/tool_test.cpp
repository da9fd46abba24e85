// SPDX-License-Identifier: Apache-2.0
// The snmpusers tool, run as a child process on a sandboxed controller:
// exit status, what it prints and what it leaves in the files.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"
#include "tavrin_common_interface.h"

// Runs the built command-line program as a child process and checks its exit status, both output
// streams and the files it leaves behind. The fixture rewrites the three live files and a fake
// init script before each test, and a test then calls run(), which feeds standard input from a
// memory file and returns an Outcome. Prompts go through a pseudo-terminal instead, and a few
// tests signal the child or hold the library's lock while it runs. State passes between test, tool
// and script through files under /tmp and through environment variables that the child inherits.
// Since no real agent listens, a command that tries to apply its change ends with status 5, and
// tests of the written files alone pass --no-apply.
extern char** environ;

using namespace harness;
using namespace fixture;

namespace {

// ---- Running the tool ---------------------------------------------------------

struct Outcome {
    // Holds -1 until the child has been waited for, then its exit code, or 128 plus the signal
    // that killed it.
    int status = -1;
    std::string out, err;
};

// Makes an anonymous file that can stand in for any of the child's standard streams. Close-on-exec
// keeps this descriptor itself out of the child, which gets only the copies made by dup2.
int memfd_holding(const std::string& content) {
    int fd = ::memfd_create("tool-io", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The write moves the file offset to the end, and the child shares that offset, so without the
    // rewind below it would read nothing.
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}


// Starts the program without waiting and returns its pid. The path is used as given, with no
// search of PATH, and the child sees just the file name as its argv[0]. The caller keeps the three
// descriptors and has to close them.
pid_t spawn_program(const char* program, const std::vector<std::string>& args, int in, int out, int err) {
    std::vector<std::string> words = {std::filesystem::path(program).filename()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words has to be complete before this loop and must
    // outlive the posix_spawn call.
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the new descriptor, so 0, 1 and 2 stay open in the child
    // although their sources close at exec.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of setting errno. Passing environ lets a
    // test steer the child with setenv, as the LD_PRELOAD and LIBIPMI_SIM_CONTROLLER tests do.
    EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Leaves the wait to the caller, for tests that must act while the tool runs: typing at a prompt,
// sending a signal or releasing a lock.
pid_t spawn(const std::vector<std::string>& args, int in, int out, int err) {
    return spawn_program(SNMPUSERS_TOOL, args, in, out, err);
}

// Retries when a signal interrupts the wait. Death by SIGINT (2) gives 130, the same number as a
// tool that catches the signal and exits 130 itself, so a test that cares has to look at the
// output as well.
int wait_for_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program with input on its standard input (a file, not a terminal).
Outcome run_program(const char* program, const std::vector<std::string>& args, const std::string& input = "") {
    // Output goes to files rather than pipes, so the child cannot block on a full pipe and nothing
    // needs reading until it has exited. drain() then reads each file from its start.
    int in = memfd_holding(input), out = memfd_holding(""), err = memfd_holding("");
    Outcome r;
    r.status = wait_for_exit(spawn_program(program, args, in, out, err));
    r.out = drain(out);
    r.err = drain(err);
    for (int fd : {in, out, err}) {
        ::close(fd);
    }
    return r;
}

// Runs the tool.
Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(SNMPUSERS_TOOL, args, input);
}

// An empty part is found in any text; the import test relies on that for rows without a library
// line.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// googletest finds this overload by argument-dependent lookup, so testing::PrintToString(r) puts
// status and both streams into a failure message.
void PrintTo(const Outcome& r, std::ostream* os) {
    *os << "status " << r.status << "\n--- stdout:\n" << r.out << "--- stderr:\n" << r.err;
}

// Takes the first list by value, so the caller's list, often a shared constant, stays as it was.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- The controller -------------------------------------------------------------

// What add says on standard error about MD5 and DES before it reads the password.
std::string deprecation_warnings(const std::string& said, const std::string& context = "add") {
    // Derives the expected warnings from the tool's own success line, so a test table need not
    // repeat them. For "added carol: read-only, auth MD5, priv DES" it returns both lines, MD5
    // first; for SHA and AES it returns an empty text.
    std::string out;
    if (said.find("auth MD5") != std::string::npos) {
        out += "snmpusers: " + context + ": warning: MD5 is deprecated; SHA-256 or stronger is the better choice\n";
    }
    if (said.find("priv DES") != std::string::npos) {
        out += "snmpusers: " + context + ": warning: DES is deprecated; AES is the better choice\n";
    }
    return out;
}
// The fake init script below runs no agent, so nothing confirms an apply:
// the tests of what a command writes pass --no-apply.
const std::string not_applied = "not applied to the agent yet: snmpusers agent apply\n";
// What a change says when the apply finds no agent (exit status 5).
const std::string saved_not_running =
    "saved; the agent is not running: it takes the change at its next start (snmpusers agent start)\n";
// The library's own line for it, which the tool prints on standard error first.
const std::string apply_not_running_line =
    "SNMPApplyUsers: the agent does not answer at udp:127.0.0.1:161: it is not running; the files hold the change "
    "for its next start\n";

// The numbers are the library's codes, as the add test pairs them with words. Status is 1 enabled,
// 0 disabled; access is 1 read-only, 2 read-write. Auth is 1 SHA, 2 MD5, 3 none, 4 to 7 SHA-224,
// SHA-256, SHA-384 and SHA-512. Priv is 1 DES, 2 AES, 3 none, 4 AES-192, 5 AES-256. So (1, 2, 1,
// 2) is an enabled read-write user with SHA and AES.
std::string settings_section(const std::string& name, int status, int access, int auth, int priv) {
    return "[" + name + "]\nSNMPStatus=" + std::to_string(status) + "\nSNMPAccess=" + std::to_string(access) +
           "\nAUTHProtocol=" + std::to_string(auth) + "\nPrivProtocol=" + std::to_string(priv) + "\n\n";
}

// bob first, as the file begins once the library has written its views.
const std::string bob_lines = shared_head + directive("bob", "SHA bobpass12 AES") + access_block("bob", false, "priv");
// Follows bob_lines in the file, so the lines of a newly added user are expected after both. Her
// password stands in clear here, as bob's does, which is what the rekey and list tests build on.
const std::string alice_lines =
    directive("alice", "SHA alicepass1 AES") + access_block("alice", false, "priv");

// An init script that records each action with what the files hold for
// alice at that moment, and, like the agent, writes alice back into its
// store when it stops while it knows her. Its status is "running" unless
// /tmp/agent.stopped exists; an action fails (exit 1) when
// /tmp/agent.fail-ACTION exists.
constexpr const char* script = "/etc/init.d/netsnmp";
// Written by the init script for actions other than status, and absent until then. A missing
// record therefore proves that the tool did not start, stop or reload the agent.
constexpr const char* record = "/tmp/agent.record";
// The status query leaves the script at once, so it is never recorded. A record line reads "start
// directive store", or "stop no-directive no-store" once alice is gone from both files. The
// agent.stopped flag is changed before the failure check, so an action made to fail still flips
// the running state but leaves no record.
std::string recording_script() {
    return "#!/bin/sh\n"
           "if [ \"$1\" = status ]; then [ -f /tmp/agent.stopped ] && exit 3; exit 0; fi\n"
           "[ \"$1\" = stop ] && touch /tmp/agent.stopped\n"
           "[ \"$1\" = start ] && rm -f /tmp/agent.stopped\n"
           "[ -f /tmp/agent.fail-$1 ] && { echo \"init script: $1 fails\"; exit 1; }\n"
           "has() { grep -q \"$2\" \"$1\" 2>/dev/null && echo \"$3\" || echo \"no-$3\"; }\n"
           "echo \"init script: $1\"\n"
           "echo \"$1 $(has /conf/snmp_users.conf 'createUser alice' directive)"
           " $(has /conf/snmp/snmpd.conf '\"alice\"' store)\" >> /tmp/agent.record\n"
           "if [ \"$1\" = stop ] && [ -f /tmp/agent.knows-alice ] && ! grep -q '\"alice\"' "
           "/conf/snmp/snmpd.conf; then\n"
           "  printf '%s' '" +
           store_line("alice") +
           "' >> /conf/snmp/snmpd.conf\n"
           "fi\n";
}

// Puts bob and alice, consistent in all three files, on a fresh root with a stopped agent. Both
// are enabled, read-write, SHA and AES.
class Tool : public SandboxTest {
protected:
    // Table-driven tests also call this directly between rows, to undo what the row before wrote.
    // It has to stay repeatable, so it depends on nothing that an earlier call left.
    void SetUp() override {
        SandboxTest::SetUp();
        // The three files name the same two users with the same settings, so a disagreement that a
        // test reports comes from the command it ran or from files it wrote itself.
        write_file(users_file, bob_lines + alice_lines);
        write_file(agent_store, store_head + store_line("bob") + store_line("alice") + store_tail);
        write_file(settings_file, default_settings + settings_section("bob", 1, 2, 1, 2) +
                                      settings_section("alice", 1, 2, 1, 2));
        // Rewritten on each call because a test may have replaced the script, as the agent status
        // test does; /etc/init.d is not among the folders that fresh_root() empties.
        write_file(script, recording_script(), 0755);
        // The agent is stopped unless a test starts it: the apply of a
        // change then edits the files only.
        write_file("/tmp/agent.stopped", "");
    }
    // The variable lives in the test process, so without this the children of later tests would
    // inherit the simulated controller.
    void TearDown() override { unsetenv("LIBIPMI_SIM_CONTROLLER"); }
    // Makes the script's status say "running". Nothing listens on the agent's port even then, so
    // an apply still gets no answer.
    static void agent_runs() { std::filesystem::remove("/tmp/agent.stopped"); }
};

// Reads the settings through the library in this process, not through the tool. The digits are
// status, access, auth and priv: "1212" is enabled, read-write, SHA, AES. "absent" covers any
// failure of the lookup.
std::string settings_of(const char* name) {
    // The codes in these tests stop at 7, so a 9 in the result shows a byte that the library did
    // not fill in.
    unsigned char s[4] = {9, 9, 9, 9};
    if (GetSNMPUser(name, s) != 0) {
        return "absent";
    }
    return std::to_string(s[0]) + std::to_string(s[1]) + std::to_string(s[2]) + std::to_string(s[3]);
}

// ---- add ------------------------------------------------------------------------

TEST_F(Tool, AddPassesTheWordsAsTheirCodesAndThePasswordFromStdin) {
    // Ties one spelling of the options to its effect in the users file, in the settings file and
    // on standard output.
    struct Case {
        std::vector<std::string> options;
        std::string directive_rest, level;
        bool read_only;
        std::string settings;  // status, access, auth, priv
        std::string said;
    };
    // The rows differ in case, in "--x=y" against "--x y", in option order and in the family of
    // names used. The first row gives "1212": enabled, read-write, SHA, AES. With "--auth md5
    // --priv des --access ro" the result is "1121".
    const Case cases[] = {
        {{"--access", "rw", "--auth", "sha", "--priv", "aes"},
         keyed("SHA", "pass word 12", "AES"),
         "priv",
         false,
         "1212",
         "added carol: read-write, auth SHA, priv AES\n"},
        {{"--access=ro", "--auth=md5", "--priv=des"},
         keyed("MD5", "pass word 12", "DES"),
         "priv",
         true,
         "1121",
         "added carol: read-only, auth MD5, priv DES\n"},
        {{"--priv", "NONE", "--auth", "SHA", "--access", "RW"},
         keyed("SHA", "pass word 12"),
         "auth",
         false,
         "1213",
         "added carol: read-write, auth SHA, priv none\n"},
        {{"--access", "ro", "--auth", "none", "--priv", "none"},
         "",
         "noauth",
         true,
         "1133",
         "added carol: read-only, auth none, priv none\n"},
        {{"--access", "rw", "--auth", "sha224", "--priv", "aes192"},
         keyed("SHA-224", "pass word 12", "AES-192"),
         "priv",
         false,
         "1244",
         "added carol: read-write, auth SHA-224, priv AES-192\n"},
        {{"--access", "rw", "--auth", "sha256", "--priv", "none"},
         keyed("SHA-256", "pass word 12"),
         "auth",
         false,
         "1253",
         "added carol: read-write, auth SHA-256, priv none\n"},
        {{"--access", "ro", "--auth", "sha384", "--priv", "CBC_DES"},
         keyed("SHA-384", "pass word 12", "DES"),
         "priv",
         true,
         "1161",
         "added carol: read-only, auth SHA-384, priv DES\n"},
        // The Redfish names.
        {{"--access", "rw", "--auth", "HMAC384_SHA512", "--priv", "cfb128_aes256"},
         keyed("SHA-512", "pass word 12", "AES-256"),
         "priv",
         false,
         "1275",
         "added carol: read-write, auth SHA-512, priv AES-256\n"},
        {{"--access", "rw", "--auth", "HMAC_SHA96", "--priv", "CFB128_AES128"},
         keyed("SHA", "pass word 12", "AES"),
         "priv",
         false,
         "1212",
         "added carol: read-write, auth SHA, priv AES\n"},
        // The spellings show and list print, and net-snmp's.
        {{"--access", "read-write", "--auth", "SHA-256", "--priv", "AES-256"},
         keyed("SHA-256", "pass word 12", "AES-256"),
         "priv",
         false,
         "1255",
         "added carol: read-write, auth SHA-256, priv AES-256\n"},
        {{"--access", "Read-Only", "--auth", "SHA-1", "--priv", "AES128"},
         keyed("SHA", "pass word 12", "AES"),
         "priv",
         true,
         "1112",
         "added carol: read-only, auth SHA, priv AES\n"},
    };
    // The success line is unique enough to label a row and is also the source of its expected
    // warnings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        SetUp();
        // A password with blanks, then a second line that must not be read as part of it.
        Outcome r = run(with(with({"add", "carol"}, c.options), {"--no-apply"}), "pass word 12\nnot this\n");
        // Status 0 is possible because --no-apply is passed; with an apply the same command would
        // end with 5 here.
        EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
        EXPECT_EQ(r.out, c.said);
        // The warnings come out before the note that the change is not applied. Most rows have
        // none, so the note stands alone.
        EXPECT_EQ(r.err, deprecation_warnings(c.said) + not_applied);
        // Compares the whole file, so the row also shows that bob's and alice's lines are
        // untouched and that carol's directive comes before her access block.
        EXPECT_EQ(read_file(users_file), bob_lines + alice_lines + directive("carol", c.directive_rest) +
                                             access_block("carol", c.read_only, c.level));
        // A second check through the library, since the codes live in the settings file and not in
        // the users file compared above.
        EXPECT_EQ(settings_of("carol"), c.settings);
    }
}

// With --priv-password the tool takes two lines, authentication first. The table covers a good
// pair, a missing second line, an empty one and one that the library turns down for its length.
TEST_F(Tool, PrivPasswordIsTheSecondLineOfStdin) {
    struct Case {
        const char* what;
        std::string input;
        int status;
        std::string directive_rest;  // empty: nothing may change
        std::string out, err;
    };
    // The good row expects separate secrets in one directive, built by keyed() from both
    // passwords. The three others expect status 2 and no change.
    const Case cases[] = {
        {"two lines", "carolpass1\ncarolpriv2\n", 0, keyed("SHA-256", "carolpass1", "AES-256", "carolpriv2"),
         "added carol: read-write, auth SHA-256, priv AES-256\n", not_applied},
        {"no second line", "carolpass1\n", 2, "", "", "snmpusers: add: no privacy password on standard input\n"},
        {"an empty second line", "carolpass1\n\n", 2, "", "", "snmpusers: add: empty privacy password\n"},
        {"refused by the library", "carolpass1\nshort\n", 2, "", "",
         "When SNMP is enabled minimum password length must be 8\nsnmpusers: add: could not add carol\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each row without carol, as the first row really adds her.
        SetUp();
        // Taken after the reset, so that it describes the state this very run starts from.
        auto before = snapshot();
        Outcome r = run({"add", "carol", "--access", "rw", "--auth", "sha256", "--priv", "aes256", "--priv-password",
                         "--no-apply"},
                        c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        // An empty directive_rest marks a refusal: the three live files must then equal the
        // snapshot.
        if (c.directive_rest.empty()) {
            EXPECT_EQ(snapshot(), before);
        } else {
            EXPECT_EQ(read_file(users_file), bob_lines + alice_lines + directive("carol", c.directive_rest) +
                                                 access_block("carol", false, "priv"));
        }
        // Neither password may turn up in the output, whether the command worked or failed.
        EXPECT_FALSE(contains(r.out + r.err, "carolpass1"));
        EXPECT_FALSE(contains(r.out + r.err, "carolpriv2"));
    }
    // A privacy password with privacy none is the library's refusal.
    Outcome r = run({"add", "carol", "--access", "rw", "--auth", "sha", "--priv", "none", "--priv-password"},
                    "carolpass1\ncarolpriv2\n");
    // The tool passes both passwords on and the library objects, so the library's line comes first
    // on standard error.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("SNMPCreateUser: a privacy password needs a privacy protocol\n")) << r.err;
}

// Shows where the password ends: at a newline, at CR LF or at the end of input. Blanks before that
// end belong to the password, and what may not be a password is refused before any file changes.
TEST_F(Tool, AddTakesOneLineOfStdinAsThePassword) {
    struct Case {
        const char* what;
        std::string input;
        int status;
        std::string directive_rest;  // empty: nothing may change
        std::string out, err;
    };
    // 2000 characters is well over the limit of 256 that the error names.
    const std::string line_too_long(2000, 'p');
    // The NUL row gives its length, 15 bytes (11 letters, the zero, "zz" and the newline), because
    // a string built from the plain literal would stop at the zero byte. The empty-line row has a
    // usable second line, which must not be taken instead.
    const Case cases[] = {
        {"no newline at the end", "carolpass1", 0, keyed("SHA", "carolpass1", "AES"),
         "added carol: read-write, auth SHA, priv AES\n", not_applied},
        {"CR LF", "carolpass1\r\n", 0, keyed("SHA", "carolpass1", "AES"), "added carol: read-write, auth SHA, priv AES\n",
         not_applied},
        {"trailing blanks are kept", "carolpass1  \n", 0, keyed("SHA", "carolpass1  ", "AES"),
         "added carol: read-write, auth SHA, priv AES\n", not_applied},
        {"nothing", "", 2, "", "", "snmpusers: add: no password on standard input\n"},
        {"an empty line", "\ncarolpass1\n", 2, "", "",
         "snmpusers: add: empty password (to keep a user's keys use 'snmpusers change')\n"},
        {"a line longer than any password", line_too_long + "\n", 2, "", "",
         "snmpusers: add: the password is too long (at most 256 characters)\n"},
        {"a NUL byte", std::string("abcdefghijk\0zz\n", 15), 2, "", "",
         "snmpusers: add: the password holds a NUL byte; nothing was changed\n"},
        {"refused by the library", "short\n", 2, "", "",
         "When SNMP is enabled minimum password length must be 8\nsnmpusers: add: could not add carol\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto before = snapshot();
        // The options stay the same for all rows, so differences in the result come from the input
        // alone.
        Outcome r = run({"add", "carol", "--access", "rw", "--auth", "sha", "--priv", "aes", "--no-apply"}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        if (c.directive_rest.empty()) {
            // A refused password must leave all three files as they were, not just the users file.
            EXPECT_EQ(snapshot(), before);
        } else {
            EXPECT_EQ(read_file(users_file), bob_lines + alice_lines + directive("carol", c.directive_rest) +
                                                 access_block("carol", false, "priv"));
        }
        EXPECT_FALSE(contains(r.out + r.err, "carolpass1"));
    }
}

// Both refusals come from the library, so standard error has its line first and the tool's line
// after it, and the status is 2.
TEST_F(Tool, AddOfAnInvalidNameShowsTheLibrarysLineAndFails) {
    auto before = snapshot();
    Outcome r = run({"add", "bad:name", "--access", "rw", "--auth", "sha", "--priv", "aes"}, "carolpass1\n");
    EXPECT_EQ(r.status, 2);
    // The library's line, then the tool's, both on standard error.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "SNMPCreateUser: invalid user name\nsnmpusers: add: could not add bad:name\n");
    // The name is turned down before anything is written, although the password itself would do.
    EXPECT_EQ(snapshot(), before);

    // The first password anyone tries is refused by the library.
    r = run({"add", "carolcarol", "--access", "rw", "--auth", "sha", "--priv", "aes"}, "carolcarol\n");
    EXPECT_EQ(r.status, 2);
    // "carolcarol" has ten characters, so it passes the minimum of 8 and reaches the comparison
    // with the user name.
    EXPECT_TRUE(r.err.starts_with("SNMPCreateUser: the password is the user name\n")) << r.err;
    EXPECT_EQ(snapshot(), before);
}

// ---- add at a terminal ------------------------------------------------------------

// The tool with a terminal as standard input and a pipe as standard error,
// typed at as a person would: each answer only after its prompt.
class AtTerminal {
public:
    // Gives the child the slave side as standard input, a memory file as standard output and a
    // pipe as standard error. The test process keeps both sides of the terminal: it types on the
    // master and can still query the slave after the child has gone.
    explicit AtTerminal(const std::vector<std::string>& args) {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
        // The pipe lets prompts be read as they arrive, which a memory file would not signal.
        int err[2];
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        out_ = memfd_holding("");
        err_ = err[0];
        // The write end is closed here right after the spawn, so the child holds the last copy and
        // its exit shows as end of file on err_.
        pid_ = spawn(args, slave_, out_, err[1]);
        ::close(err[1]);
    }
    // Closes descriptors only; finish() is what waits for the child.
    ~AtTerminal() {
        for (int fd : {master_, slave_, out_, err_}) {
            ::close(fd);
        }
    }
    // Reads standard error until it ends with text (10 s at most).
    bool prompted(const std::string& text) {
        // The steady clock keeps the limit right when the system time is changed.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Compares with the end of everything read so far, so a prompt that arrives in pieces is
        // still recognised. Text from earlier prompts stays in front and does not matter.
        while (!err_text_.ends_with(text) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{err_, POLLIN, 0};
            // Waits at most 100 ms at a time, so that the loop gets back to its deadline when
            // nothing comes.
            if (::poll(&p, 1, 100) > 0) {
                char chunk[256];
                ssize_t n = ::read(err_, chunk, sizeof chunk);
                // End of file means that the tool exited; no further prompt can follow, so waiting
                // longer is useless.
                if (n <= 0) {
                    break;
                }
                err_text_.append(chunk, static_cast<size_t>(n));
            }
        }
        return err_text_.ends_with(text);
    }
    // What is written to the master arrives as keyboard input. The text needs its own newline to
    // complete a line for the tool.
    void type(const std::string& text) {
        EXPECT_EQ(::write(master_, text.data(), text.size()), (ssize_t)text.size());
    }
    // Asks the terminal itself, through the slave that this process holds open, so the answer is
    // valid while the tool runs and after it has ended.
    bool echo_on() {
        termios t{};
        EXPECT_EQ(tcgetattr(slave_, &t), 0);
        return (t.c_lflag & ECHO) != 0;
    }
    pid_t pid() const { return pid_; }
    // Waits first and reads afterwards, so what the tool still writes to standard error has to fit
    // into the pipe's buffer; the few lines of a prompt do. Call it once, after the last answer.
    Outcome finish() {
        Outcome r;
        r.status = wait_for_exit(pid_);
        char chunk[256];
        ssize_t n;
        // Ends at end of file, which comes because the constructor closed this process's write
        // end.
        while ((n = ::read(err_, chunk, sizeof chunk)) > 0) {
            err_text_.append(chunk, static_cast<size_t>(n));
        }
        r.out = drain(out_);
        // Holds the whole of standard error, including the prompts that prompted() consumed.
        r.err = err_text_;
        return r;
    }
    // What the terminal showed the person: the echo of their typing.
    std::string screen() {
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        // The master was just made non-blocking, so the loop below stops when nothing is left
        // instead of waiting for more typing.
        std::string text;
        char chunk[256];
        ssize_t n;
        while ((n = ::read(master_, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1, slave_ = -1, out_ = -1, err_ = -1;
    pid_t pid_ = -1;
    // Shared by prompted() and finish(): the first fills it up to the latest prompt, the second
    // adds the rest.
    std::string err_text_;
};

// A complete command without a password, so at a terminal the tool has to ask for it. The tests
// append their own flags with with().
const std::vector<std::string> add_carol = {"add",    "carol", "--access", "rw",
                                            "--auth", "sha",   "--priv",   "aes"};

// Typing waits for each prompt in turn, so a wrong order or a missing repeat fails at the prompt's
// index.
TEST_F(Tool, AtATerminalThePrivacyPasswordIsAskedTwiceAfterThePassword) {
    AtTerminal t(with(add_carol, {"--priv-password", "--no-apply"}));
    // From the second prompt on the text begins with a newline: with echo off the typed Enter does
    // not show, so the tool ends the line itself.
    const char* prompts[] = {"new authentication password for carol: ",
                             "\nnew authentication password for carol (again): ",
                             "\nnew privacy password for carol: ", "\nnew privacy password for carol (again): "};
    // The two passwords differ, which lets the final check tell the authentication key from the
    // privacy key.
    const char* typed[] = {"carolpass1\n", "carolpass1\n", "carolpriv2\n", "carolpriv2\n"};
    // ASSERT rather than EXPECT, because typing at a prompt that never came would leave the
    // following steps meaningless.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(t.prompted(prompts[i])) << i;
        t.type(typed[i]);
    }
    Outcome r = t.finish();
    EXPECT_EQ(r.status, 0);
    // The master side would have received any echo, so an empty screen covers all four answers.
    EXPECT_EQ(t.screen(), "") << "nothing typed is echoed";
    EXPECT_TRUE(contains(*read_file(users_file), directive("carol", keyed("SHA", "carolpass1", "AES", "carolpriv2"))));
}

// Runs the same dialogue twice: a matching repeat adds carol, a different one ends with status 2
// and leaves the files alone.
TEST_F(Tool, AtATerminalThePasswordIsAskedTwiceWithoutEcho) {
    struct Case {
        const char* second;
        int status;
        std::string err_tail;
    };
    const Case cases[] = {
        {"carolpass1\n", 0, not_applied},
        {"carolpass2\n", 2, "snmpusers: add: the two passwords differ; nothing was changed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        SetUp();
        auto before = snapshot();
        AtTerminal t(with(add_carol, {"--no-apply"}));
        // The prompt has to be complete before the echo is queried, since that shows the tool has
        // reached its question.
        ASSERT_TRUE(t.prompted("new password (authentication and privacy) for carol: "));
        EXPECT_FALSE(t.echo_on());
        t.type("carolpass1\n");
        ASSERT_TRUE(t.prompted("\nnew password (authentication and privacy) for carol (again): "));
        t.type(c.second);
        Outcome r = t.finish();
        EXPECT_EQ(r.status, c.status);
        // Compares the full transcript: both prompts, the newline after each answer and then the
        // closing message, with nothing of the password in between.
        EXPECT_EQ(r.err,
                  "new password (authentication and privacy) for carol: \n"
                  "new password (authentication and privacy) for carol (again): \n" +
                      c.err_tail);
        EXPECT_EQ(t.screen(), "") << "nothing typed is echoed";
        // Holds for the refused row as well as for the accepted one.
        EXPECT_TRUE(t.echo_on()) << "the terminal gets its echo back";
        if (c.status == 0) {
            EXPECT_TRUE(contains(*read_file(users_file), directive("carol", keyed("SHA", "carolpass1", "AES"))));
        } else {
            EXPECT_EQ(snapshot(), before);
        }
    }
}

// Stops the tool while echo is off, the one state in which a careless exit would leave the
// person's terminal silent.
TEST_F(Tool, InterruptedAtThePromptTheTerminalGetsItsEchoBack) {
    auto before = snapshot();
    AtTerminal t(add_carol);
    ASSERT_TRUE(t.prompted("new password (authentication and privacy) for carol: "));
    // Must be off now, or the check after the signal would prove nothing.
    ASSERT_FALSE(t.echo_on());
    ::kill(t.pid(), SIGINT);
    Outcome r = t.finish();
    // SIGINT is 2, so the expected status is 130.
    EXPECT_EQ(r.status, 128 + SIGINT);
    EXPECT_TRUE(t.echo_on());
    // No answer was typed, so the library had no change to make.
    EXPECT_EQ(snapshot(), before);
}

// ---- change -------------------------------------------------------------------

TEST_F(Tool, ChangeKeepsTheKeysRewritesAccessAndSwitchesPrivacy) {
    // Standard input holds a line on purpose: change asks for no password and must not treat the
    // line as one.
    Outcome r =
        run({"change", "alice", "--access", "ro", "--auth", "sha", "--priv", "des", "--no-apply"}, "ignored input\n");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "changed alice: read-only, auth SHA, priv DES\n");
    EXPECT_EQ(r.err, deprecation_warnings(r.out, "change") + not_applied);
    // The directive keeps SHA and the old password but now names DES, with the same password
    // written out for privacy. The access block turns read-only.
    EXPECT_EQ(read_file(users_file), bob_lines + directive("alice", "SHA alicepass1 DES alicepass1") + "\n" +
                                         access_block("alice", true, "priv"));
    // The store line keeps its place between bob and the tail; the privacy protocol in it is the
    // part that differs.
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_line("alice", des) + store_tail);
    // All ones: enabled, read-only, SHA, DES.
    EXPECT_EQ(settings_of("alice"), "1111");
}

// add, passwd, change and del apply their change: the store lines that
// disagree with the directives dropped, then a reload. The fixture's store
// lines hold made-up keys, so every one of them disagrees. No agent stands
// behind the fake script, so nothing answers the confirmation: the command
// says the agent is not running and fails, and never says "applied".
TEST_F(Tool, ChangesAreAppliedToARunningAgentUnlessAskedNotTo) {
    // The library's line comes first on standard error, followed by the tool's with the command's
    // name in it.
    const std::string not_running_line =
        "SNMPApplyUsers: the agent does not answer at udp:127.0.0.1:161: it is not running; the files hold the "
        "change for its next start\n";
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    // One row for each of the four commands that change a user. None passes --no-apply, so each
    // goes on to the apply.
    const Case cases[] = {{{"passwd", "alice"}, "newpass123\n"},
                          {{"change", "alice", "--priv", "aes192"}, ""},
                          {{"del", "alice", "--keep-directive"}, ""},
                          {{"add", "carol", "--access", "rw", "--auth", "sha", "--priv", "aes"}, "carolpass1\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        SetUp();
        // With the script's status at "running" the apply goes through the agent's address, where
        // nothing answers.
        agent_runs();
        std::filesystem::remove(record);
        Outcome r = run(c.args, c.input);
        // Status 5 means the files hold the change but the agent has not confirmed it. It is
        // neither success nor a refusal.
        EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
        // The reload ran; its own output is not the failure's.
        EXPECT_EQ(r.out.find("init script:"), std::string::npos) << r.out;
        // The same two lines for all four commands, apart from the command's name.
        EXPECT_EQ(r.err, not_running_line + "snmpusers: " + c.args[0] + ": " + saved_not_running);
        // Both store lines go, bob's too, although the command named one user: the apply compares
        // every user's store line with the directive.
        EXPECT_EQ(read_file(agent_store), store_head + store_tail) << "the made-up keys disagree";
    }
    SetUp();
    agent_runs();
    std::filesystem::remove(record);
    // The same deletion as in the table, this time with the apply held back.
    Outcome r = run({"del", "alice", "--keep-directive", "--no-apply"});
    EXPECT_EQ(r.err, not_applied);
    EXPECT_FALSE(exists(record)) << "the agent is left alone";
    // Applying later gives the same outcome as applying at once, but the line carries the name
    // agent.
    r = run({"agent", "apply"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, not_running_line + "snmpusers: agent: " + saved_not_running);
}

// Covers two kinds of refusal: a combination that is invalid, with status 2, and a user that is
// not there, with status 3.
TEST_F(Tool, ChangeRefusedByTheLibraryFails) {
    auto before = snapshot();
    Outcome r = run({"change", "alice", "--access", "rw", "--auth", "none", "--priv", "aes"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Privacy needs authentication, so AES together with "none" is turned down by the library
    // before it writes.
    EXPECT_EQ(r.err, "AddSNMPuser: invalid encryption option\nsnmpusers: change: could not change alice\n");
    EXPECT_EQ(snapshot(), before);

    // A user the agent does not know has no keys to keep.
    r = run({"change", "nobody", "--access", "ro", "--auth", "sha", "--priv", "des"});
    // The lookup of the user fails first, so the tool reports the missing name and not a failed
    // change.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "SNMPFindUser: no such user nobody\nsnmpusers: change: no such user: nobody\n");
    EXPECT_EQ(snapshot(), before);
    // The failed change must not have left a half-made user that list would show.
    EXPECT_EQ(run({"list"}).out.find("nobody"), std::string::npos);
}

// ---- del ----------------------------------------------------------------------

TEST_F(Tool, DelWithKeepDirectiveRemovesTheUserButKeepsItsDirective) {
    // The first deletion removes the access block, the store line and the settings section, and
    // keeps just the createUser line.
    Outcome r = run({"del", "alice", "--keep-directive", "--no-apply"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "deleted alice (its createUser line is kept; 'del alice' erases it)\n");
    EXPECT_EQ(r.err, not_applied);
    // The file keeps the head, bob's lines and her directive as they were; what stood after the
    // directive is gone.
    EXPECT_TRUE(read_file(users_file)->starts_with(bob_lines + directive("alice", "SHA alicepass1 AES")));
    EXPECT_FALSE(contains(*read_file(users_file), "usm alice"));
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_tail);
    EXPECT_EQ(settings_of("alice"), "absent");
    EXPECT_FALSE(exists(record)) << "the agent is left alone";

    r = run({"del", "alice", "--keep-directive"});
    // With the directive all that is left of her, the user no longer counts as existing for this
    // form of del, so a repeat gives 3.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "SNMPDelUser: no such user alice\nsnmpusers: del: no such user: alice\n");

    // What is left of her, a plain del erases; then she is nowhere. The
    // agent does not answer: saved, not in force.
    r = run({"del", "alice"});
    // The plain form still finds the directive and erases it. It then tries the apply, hence 5 and
    // not 0.
    EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    r = run({"del", "alice"});
    // Now no file names her, so even the erase has nothing to work on.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "SNMPEraseUser: no such user alice\nsnmpusers: del: no such user: alice\n");
}

TEST_F(Tool, DelWithNoApplyErasesTheFilesAndLeavesTheAgentAlone) {
    // Runs plain del and del --purge against the same expectations: with --no-apply the two leave
    // the same files and print the same text.
    for (const bool purge : {false, true}) {
        SCOPED_TRACE(purge);
        SetUp();
        // The script says "running", so a tool that touched the agent would leave a record.
        agent_runs();
        Outcome r = run(purge ? std::vector<std::string>{"del", "alice", "--purge", "--no-apply"}
                              : std::vector<std::string>{"del", "alice", "--no-apply"});
        EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
        EXPECT_EQ(r.out, "erased alice from the files\n");
        EXPECT_EQ(r.err, not_applied);
        EXPECT_FALSE(exists(record)) << "neither stopped nor started";
        EXPECT_FALSE(contains(*read_file(users_file), "alice"));
        // The backup files are copies of the live ones, so an erase that skipped them would leave
        // the password behind there.
        EXPECT_FALSE(contains(*read_file(users_backup), "alice")) << "the snapshots are taken afresh";
        // bob's store line stays, although its keys are made up: without an apply nothing compares
        // the store with the directives.
        EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_tail);
        EXPECT_EQ(settings_of("alice"), "absent");
    }
}

// disable and enable change the status only, and the apply writes alice's
// block as it says; a passwd keeps her disabled.
TEST_F(Tool, DisableAndEnableKeepTheKeysAndTheRestOfTheSettings) {
    // No agent stands behind the fake script: the apply edits the files and
    // says the agent is not running (status 5).
    Outcome r = run({"disable", "alice"});
    // The status change is written before the apply is tried, so 5 does not mean that it failed.
    EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
    EXPECT_TRUE(r.out.starts_with("disabled alice\n")) << r.out;
    // Only the first digit moved, from "1212" to "0212"; access and protocols keep their values
    // for a later enable.
    EXPECT_EQ(settings_of("alice"), "0212");
    // The directive stays as it was, password included, so enabling needs no new password. The
    // access block is replaced by its disabled form.
    EXPECT_EQ(read_file(users_file), bob_lines + directive("alice", "SHA alicepass1 AES") +
                                         disabled_block("alice", false, "priv"));
    r = run({"list"});
    // A disabled user still shows its access and protocols, read from the settings and the
    // disabled block.
    EXPECT_TRUE(contains(r.out, "alice  disabled  read-write  SHA   AES   password in clear (rekey)\n")) << r.out;

    r = run({"passwd", "alice"}, "newpass123\n");
    EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
    // A new password must not turn the user back on.
    EXPECT_EQ(settings_of("alice"), "0212");
    EXPECT_TRUE(contains(*read_file(users_file), disabled_block("alice", false, "priv")));

    r = run({"enable", "alice"});
    EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
    EXPECT_TRUE(r.out.starts_with("enabled alice\n")) << r.out;
    // The first digit is 1 again and the other three are as before the disable.
    EXPECT_EQ(settings_of("alice"), "1212");
    EXPECT_TRUE(read_file(users_file)->ends_with(access_block("alice", false, "priv")));

    // Clears what the commands before may have left, so that the check below speaks of this one
    // command.
    std::filesystem::remove(record);
    r = run({"disable", "nobody"});
    // An unknown name stops the command before the apply, so 5 cannot hide the missing user.
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(exists(record)) << "the agent is left alone";
}

// The erase is the library's, and so is the apply after it: no agent answers
// behind the fake script, so the apply finds it not running and neither stops
// nor starts it; the agent starts from files without the user.
TEST_F(Tool, DelErasesThenAppliesAnAgentThatDoesNotAnswerIsLeftAlone) {
    // Together with the next line this sets a trap: a stop through the script would write alice
    // back into the store, and the checks below would find her there.
    agent_runs();
    write_file("/tmp/agent.knows-alice", "");
    Outcome r = run({"del", "alice"});
    EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
    EXPECT_TRUE(r.out.starts_with("erased alice from the files\n")) << r.out;
    // The apply's line comes from the library and the summary from the tool; the erase itself adds
    // nothing to standard error.
    EXPECT_EQ(r.err, apply_not_running_line + "snmpusers: del: " + saved_not_running);
    // An agent that does not answer needs no stop, as it holds no users in memory to write back.
    EXPECT_FALSE(exists(record)) << "neither stopped nor started";
    EXPECT_TRUE(read_file(users_file)->starts_with(bob_lines));
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    // The quotes matter: a store line spells the name as "alice", and the trap set above would put
    // exactly that back.
    EXPECT_FALSE(contains(*read_file(agent_store), "\"alice\""));
    EXPECT_EQ(settings_of("alice"), "absent");
}

// A user who is left in part, here without an access block, can still be erased in full.
TEST_F(Tool, PurgeFinishesTheEraseOfAUserDeletedBefore) {
    agent_runs();
    // The earlier delete removed the access block; the agent's stop writes
    // the user back into its store. The purge still leaves nothing of it.
    write_file(users_file, bob_lines + directive("alice", "SHA alicepass1 AES"));
    // Runs with the apply, so the purge has to end with status 5 here although the erase is
    // complete.
    Outcome r = run({"del", "alice", "--purge"});
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    // Looks for the password itself in the backup, since the directive kept by the earlier delete
    // held it in clear.
    EXPECT_FALSE(contains(*read_file(users_backup), "alicepass1")) << "the snapshots are taken afresh";
}

TEST_F(Tool, PurgeErasesAUserThatLivesOnlyInTheStore) {
    agent_runs();
    // Made over SNMP, not by the library: no directive, no block, no section;
    // a usmUser line and a vacmGroup row naming it (hex, with the zero byte).
    const std::string store = store_head + store_line("bob") + store_line("alice") + store_tail;
    // The ghost's two lines are appended after the tail, so a correct erase gives back exactly the
    // text in store.
    write_file(agent_store, store + store_line("ghost") +
                                "vacmGroup 1 3 3 0x67686f737400 0x696e6372656d656e74616c00\n");
    // Kept for the end of the test: the user was never in this file, so erasing it must not
    // rewrite a byte there.
    const auto users = read_file(users_file);
    // -v stands before the command here; the agent tests give it after the action.
    Outcome r = run({"-v", "del", "ghost", "--no-apply"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "erased ghost from the files\n");
    // Equality with the earlier text covers the usmUser line and the vacmGroup row at once, and
    // alice's and bob's lines too.
    EXPECT_EQ(read_file(agent_store), store);
    EXPECT_EQ(read_file(users_file), users);
}

TEST_F(Tool, PurgeExitsWithTheEraseWhenTheSnapshotsCannotBeTaken) {
    // Directories planted at both backup paths stop every snapshot: the
    // lines say so, and the erase, which is done, decides the exit status.
    agent_runs();
    // Any file at these paths has to go first, or mkdir would fail with EEXIST.
    std::filesystem::remove(users_backup);
    std::filesystem::remove(store_backup);
    // ASSERT, because without the directories in place the snapshots would succeed and the test
    // would show nothing.
    ASSERT_EQ(mkdir(users_backup, 0700), 0);
    ASSERT_EQ(mkdir(store_backup, 0700), 0);
    Outcome r = run({"del", "alice", "--purge", "--no-apply"});
    // The erase is finished when the snapshots fail, so the failure is reported in words and the
    // status stays 0.
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // The library prints its complaint about the backup on standard error, while the erase is
    // reported on standard output.
    EXPECT_TRUE(contains(r.err, "InitBackupConf: ")) << r.err;
    EXPECT_TRUE(contains(r.out, "erased alice from the files\n")) << r.out;
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + store_tail);
}

// A store line's hex name can spell a zero byte: "alice\0" is another user,
// shown escaped, and nothing done to alice touches it.
TEST_F(Tool, AStoreNameWithAZeroByteIsListedEscapedAndNeverTakenForAnother) {
    // The length 6 is given because the constructor from a plain literal would stop at the zero
    // byte and make this the ordinary alice.
    const std::string nul_alice = store_line(std::string("alice\0", 6));
    write_file(agent_store, store_head + store_line("bob") + store_line("alice") + nul_alice + store_tail);
    Outcome r = run({"list"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // The zero byte appears as the four characters \x00, so the two names stay distinguishable in
    // the table.
    EXPECT_TRUE(contains(r.out, "\nalice\\x00  ")) << r.out;
    // The shorter name is padded to the width of the escaped one, nine characters, plus the gap
    // between columns.
    EXPECT_TRUE(contains(r.out, "\nalice     ")) << r.out;
    r = run({"list", "--json"});
    ASSERT_EQ(r.status, 0) << testing::PrintToString(r);
    auto doc = nlohmann::json::parse(r.out);
    // Three users: alice, the escaped name and bob, in that order.
    ASSERT_EQ(doc["users"].size(), 3u);
    EXPECT_EQ(doc["users"][0]["name"], "alice");
    // The flag lets a reader of the JSON tell a name that was escaped from one that really
    // contains a backslash.
    EXPECT_EQ(doc["users"][0]["name_escaped"], false);
    EXPECT_EQ(doc["users"][1]["name"], "alice\\x00");
    EXPECT_EQ(doc["users"][1]["name_escaped"], true);
    // The name is complete; it was escaped but not shortened.
    EXPECT_EQ(doc["users"][1]["name_cut"], false);

    agent_runs();
    r = run({"del", "alice", "--purge", "--no-apply"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // Only alice's line may go. A comparison that stopped at the zero byte would have removed the
    // other user as well.
    EXPECT_EQ(read_file(agent_store), store_head + store_line("bob") + nul_alice + store_tail);
    r = run({"list"});
    EXPECT_TRUE(contains(r.out, "\nalice\\x00  ")) << r.out;
}

// ---- show and list ----------------------------------------------------------------

// bob agrees everywhere, with master keys; the agent knows ALICE in
// capitals, her password still in clear, and her section (folded to
// [alice]) says read-only while her user line grants read-write; old was
// deleted with its directive kept; eve is only in the agent's store; the
// section [stale] names no user of the agent's.
void write_mixed_controller() {
    // old gets a directive and no access block, the state that del --keep-directive leaves behind.
    // ALICE's password is in clear, while bob's line holds keys.
    write_file(users_file, directive("bob", keyed("SHA", "bobpass12", "AES")) + access_block("bob", false, "priv") +
                               directive("ALICE", "SHA alicepass1 AES") + access_block("ALICE", false, "priv") +
                               directive("old", "MD5 oldpass123 DES"));
    // eve has a line here and nowhere else, and ALICE has none.
    write_file(agent_store, store_head + store_line("bob") + store_line("eve", des) + store_tail);
    // ALICE's section carries access 1, read-only, against the read-write block written above;
    // that is the disagreement the list has to report.
    write_file(settings_file, default_settings + settings_section("bob", 1, 2, 1, 2) +
                                  settings_section("ALICE", 1, 1, 1, 2) + settings_section("stale", 1, 2, 1, 2));
}

// One line per user shows how the three files are combined. Where they conflict, the access comes
// from the users file: ALICE is read-write although her section says read-only.
TEST_F(Tool, ListShowsTheUsersAsTheAgentHasThemWithoutRoot) {
    write_mixed_controller();
    Outcome r = run({"list"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // Names are sorted by byte value, so ALICE in capitals comes before bob. The sections [root]
    // and [stale] add no lines, and a user without a section has "-" as its status.
    EXPECT_EQ(r.out,
              "USER   STATUS    ACCESS      AUTH  PRIV  NOTE\n"
              "ALICE  enabled   read-write  SHA   AES   the files disagree about this user; password in clear (rekey)\n"
              "bob    enabled   read-write  SHA   AES\n"
              "eve    -         none        SHA   DES   foreign: only in the agent's store; the next apply drops it\n"
              "old    -         none        MD5   DES   deleted, its createUser line kept (del erases it); password in "
              "clear (rekey)\n");
    EXPECT_EQ(r.err, "");

    // Empties the three files down to their fixed parts, so that nothing but the default section
    // could still pass for a user.
    write_file(users_file, "");
    write_file(agent_store, store_head + store_tail);
    write_file(settings_file, default_settings);
    r = run({"list"});
    EXPECT_EQ(r.out, "no users\n") << "the default [root] section is no user";
}

// Column widths follow the longest entry: "SHA-512" and "AES-256" take seven characters, so the
// AUTH and PRIV columns grow for bob's line too.
TEST_F(Tool, ListWidensTheProtocolColumnsForSha2AndAes256) {
    write_file(users_file, bob_lines + directive("carl", keyed("SHA-512", "carlpass12", "AES-256")) +
                               access_block("carl", false, "priv"));
    write_file(agent_store, store_head + store_line("bob") + store_tail);
    // carl's codes 7 and 5 stand for SHA-512 and AES-256 and agree with his directive, so his line
    // has no note.
    write_file(settings_file,
               default_settings + settings_section("bob", 1, 2, 1, 2) + settings_section("carl", 1, 2, 7, 5));
    Outcome r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "USER  STATUS    ACCESS      AUTH     PRIV     NOTE\n"
              "bob   enabled   read-write  SHA      AES      password in clear (rekey)\n"
              "carl  enabled   read-write  SHA-512  AES-256\n");
    r = run({"show", "carl", "--json"});
    auto carl = nlohmann::json::parse(r.out)["user"];
    // Each protocol appears in three forms: the library's code, the name that the table prints and
    // the Redfish name that add accepts as well.
    EXPECT_EQ(carl["auth"], nlohmann::json({{"code", 7}, {"name", "SHA-512"}, {"redfish", "HMAC384_SHA512"}}));
    EXPECT_EQ(carl["priv"], nlohmann::json({{"code", 5}, {"name", "AES-256"}, {"redfish", "CFB128_AES256"}}));
}

// The lookup is case-sensitive, although the settings file folds ALICE to [alice].
TEST_F(Tool, ShowFindsTheUserByItsExactName) {
    write_mixed_controller();
    struct Case {
        const char* name;
        int status;
        std::string out, err;
    };
    // alice, root and stale all have a section in the settings file but no user by that exact name
    // elsewhere, so each gives 3. eve is found through the store alone.
    const Case cases[] = {
        {"bob", 0, "user    bob\nstatus  enabled\naccess  read-write\nauth    SHA\npriv    AES\n", ""},
        {"ALICE", 0,
         "user    ALICE\nstatus  enabled\naccess  read-write\nauth    SHA\npriv    AES\n"
         "note    the files disagree about this user; password in clear (rekey)\n",
         ""},
        {"alice", 3, "", "SNMPFindUser: no such user alice\nsnmpusers: show: no such user: alice\n"},
        {"root", 3, "", "SNMPFindUser: no such user root\nsnmpusers: show: no such user: root\n"},
        {"stale", 3, "", "SNMPFindUser: no such user stale\nsnmpusers: show: no such user: stale\n"},
        {"eve", 0,
         "user    eve\nstatus  -\naccess  none\nauth    SHA\npriv    DES\nnote    foreign: only in the agent's store; the next apply drops it\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // show reads without printing anything but the user, so standard error is empty for the
        // names that exist.
        Outcome r = run({"show", c.name});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Tool, JsonListAndShowCarryTheSchemaVersionAndOnlyTheDocument) {
    write_mixed_controller();
    Outcome r = run({"list", "--json"});
    ASSERT_EQ(r.status, 0) << testing::PrintToString(r);
    // Standard output must be parseable as it stands, and warnings would be out of place on the
    // other stream too.
    EXPECT_EQ(r.err, "");
    auto doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["schema_version"], 1);
    // The order is ALICE, bob, eve, old; the indexes below depend on it.
    ASSERT_EQ(doc["users"].size(), 4u);
    const auto& bob = doc["users"][1];
    EXPECT_EQ(bob["name"], "bob");
    EXPECT_EQ(bob["status"], nlohmann::json({{"code", 1}, {"name", "enabled"}}));
    EXPECT_EQ(bob["access"], nlohmann::json({{"code", 2}, {"name", "read-write"}}));
    EXPECT_EQ(bob["auth"], nlohmann::json({{"code", 1}, {"name", "SHA"}, {"redfish", "HMAC_SHA96"}}));
    EXPECT_EQ(bob["priv"], nlohmann::json({{"code", 2}, {"name", "AES"}, {"redfish", "CFB128_AES128"}}));
    EXPECT_EQ(bob["consistent"], true);
    // Tells for each of the files' parts whether it names the user. bob is in all four, which goes
    // with "consistent" being true.
    EXPECT_EQ(bob["records"],
              nlohmann::json({{"directive", true}, {"access_line", true}, {"store", true}, {"settings", true}}));
    EXPECT_EQ(bob["clear_password"], false);
    EXPECT_EQ(doc["users"][0]["name"], "ALICE");
    // Her section and her access block contradict each other, which the table puts as "the files
    // disagree".
    EXPECT_EQ(doc["users"][0]["consistent"], false);
    EXPECT_EQ(doc["users"][0]["clear_password"], true);
    // eve lives in the store without a directive, so the next apply removes her; the two flags say
    // the same as the table's note.
    EXPECT_EQ(doc["users"][2]["foreign"], true);
    EXPECT_EQ(doc["users"][2]["dropped_at_apply"], true);
    EXPECT_EQ(doc["users"][2]["disabled"], false);
    EXPECT_EQ(doc["users"][2]["priv"]["redfish"], "CBC_DES");

    r = run({"show", "eve", "--json"});
    ASSERT_EQ(r.status, 0);
    // show wraps the very object that list gives for the user, so a reader can use one parser for
    // both.
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json({{"schema_version", 1}, {"user", doc["users"][2]}}));

    // The library's line of a failure goes to standard error.
    std::filesystem::remove(settings_file);
    // A directory at the path of the settings file exists but cannot be read as a file. A missing
    // file would not do, since list copes with that.
    ASSERT_EQ(mkdir(settings_file, 0700), 0);
    r = run({"list", "--json"});
    EXPECT_EQ(r.status, 1);
    // Even a failure yields a complete document on standard output, with the exit status repeated
    // in it.
    EXPECT_EQ(nlohmann::json::parse(r.out),
              nlohmann::json::parse(R"({"schema_version": 1, "error": {"name": "IO", "number": 6,
                                    "text": "cannot list the users", "exit_status": 1}})"));
    EXPECT_EQ(r.err, "SNMPListUsers: Could not read /conf/snmpcfg.conf\nsnmpusers: list: cannot list the users\n");
}

// A missing settings file is not an error. Status shows "-", access and protocols come from the
// other files, and the note reports the disagreement.
TEST_F(Tool, WithoutTheSettingsFileTheAgentsUsersAreListed) {
    std::filesystem::remove(settings_file);
    Outcome r = run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "USER   STATUS    ACCESS      AUTH  PRIV  NOTE\n"
              "alice  -         read-write  SHA   AES   the files disagree about this user; password in clear (rekey)\n"
              "bob    -         read-write  SHA   AES   the files disagree about this user; password in clear (rekey)\n");
}

// A change moves the user's lines to the end of the users file; the list
// stays in the order of the names.
TEST_F(Tool, ListKeepsItsOrderAcrossChanges) {
    // Neither line has a note: by the time this is compared, passwd and rekey have replaced both
    // clear passwords with keys.
    const std::string sorted = "USER   STATUS    ACCESS      AUTH  PRIV  NOTE\n"
                               "alice  enabled   read-write  SHA   AES\n"
                               "bob    enabled   read-write  SHA   AES\n";
    // These preparing commands are asserted, because the order proves nothing unless bob's and
    // alice's lines were really rewritten.
    ASSERT_EQ(run({"passwd", "bob", "--no-apply"}, "bobpass99\n").status, 0);
    ASSERT_EQ(run({"rekey", "alice", "--no-apply"}, "alicepass1\n").status, 0);
    EXPECT_EQ(run({"list"}).out, sorted);
    // Puts alice's lines last in the file, after bob's, while the list must still begin with her.
    ASSERT_EQ(run({"passwd", "alice", "--no-apply"}, "alicepass9\n").status, 0);
    EXPECT_EQ(run({"list"}).out, sorted);
}

// ---- rekey and weak passwords ---------------------------------------------------------

TEST_F(Tool, RekeyWritesMasterKeysForAPasswordInClear) {
    // rekey reads the current password, compares it with the directive and then writes keys in its
    // place. Access and protocols stay.
    Outcome r = run({"rekey", "alice", "--no-apply"}, "alicepass1\n");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "wrote master keys for alice, keeping read-write, auth SHA, priv AES\n");
    EXPECT_EQ(r.err, not_applied);
    const std::string users = *read_file(users_file);
    // The same password gives the same keys as a fresh add would, so keyed() can predict the new
    // directive.
    EXPECT_TRUE(contains(users, directive("alice", keyed("SHA", "alicepass1", "AES")))) << users;
    EXPECT_FALSE(contains(users, "alicepass1"));
    EXPECT_FALSE(contains(*read_file(users_backup), "alicepass1")) << "the snapshots are taken afresh";
    // The flag follows from the directive, so it falls as soon as the line holds keys.
    EXPECT_FALSE(nlohmann::json::parse(run({"show", "alice", "--json"}).out)["user"]["clear_password"]);

    struct Case {
        const char* what;
        std::string name, input;
        int status;
        std::string err;
    };
    // The rows build on the success above: alice has keys now, so rekeying her again gives 1.
    // bob's password is still in clear, so a wrong one gives 2, and a missing user gives 3.
    const Case refused[] = {
        {"keys already", "alice", "alicepass1\n", 1,
         "snmpusers: rekey: alice's createUser line holds master keys already: nothing to rekey\n"},
        {"another password", "bob", "bobpass13\n", 2,
         "snmpusers: rekey: that is not the password bob's createUser line holds; nothing was changed\n"},
        {"nobody", "carol", "carolpass1\n", 3, "SNMPFindUser: no such user carol\nsnmpusers: rekey: no such user: carol\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // No reset in this loop: calling SetUp() would bring back alice's clear password and spoil
        // the first row.
        auto before = snapshot();
        r = run({"rekey", c.name}, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(), before);
    }
}

// The tool compares the new password with the old one in both forms that a directive can take,
// keys and clear text.
TEST_F(Tool, PasswdRefusesTheSamePasswordAndTheUsersName) {
    ASSERT_EQ(run({"passwd", "bob", "--no-apply"}, "bobpass99\n").status, 0);  // master keys now
    struct Case {
        const char* what;
        std::string name, input, out, err;
    };
    // "bob" has three characters, so the length rule answers before the rule against the user's
    // own name can.
    const Case cases[] = {
        {"the same, as a master key", "bob", "bobpass99\n", "",
         "snmpusers: passwd: the new password is the same as before; nothing was changed\n"},
        {"the same, in clear", "alice", "alicepass1\n", "",
         "snmpusers: passwd: the new password is the same as before; nothing was changed\n"},
        {"the name", "bob", "bob\n", "",
         "When SNMP is enabled minimum password length must be 8\n"
         "snmpusers: passwd: could not change the password of bob\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto before = snapshot();
        Outcome r = run({"passwd", c.name}, c.input);
        // All three refusals count as bad input, status 2, and the apply is not reached.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(snapshot(), before);
    }
}

// ---- who may run it, and completion ---------------------------------------------------

// The tool and its libraries where anyone may read them (the build tree
// need not be), run by nobody through setpriv.
Outcome run_as_nobody(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    // The tool lies one folder below the build folder, hence two steps up from its path.
    const fs::path build = fs::path(SNMPUSERS_TOOL).parent_path().parent_path();
    // The sandbox's root is a private temporary folder: others may enter it here.
    EXPECT_EQ(::chmod("/", 0755), 0);
    const fs::path copy = "/tmp/nonroot";
    fs::create_directories(copy);
    // Mode 0755: an ordinary user has to be able to list the folder and run what is in it.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Takes every file with ".so" in its name, so versioned names such as libx.so.1 come along
    // with the plain ones.
    for (const fs::path& dir : {build / "src", build / "platform"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().string().find(".so") != std::string::npos) {
                fs::copy_file(entry.path(), copy / entry.path().filename(), fs::copy_options::overwrite_existing);
            }
        }
    }
    // Overwriting is allowed because one test calls this helper several times in the same root.
    fs::copy_file(SNMPUSERS_TOOL, copy / "snmpusers", fs::copy_options::overwrite_existing);
    // A library preloaded for root's runs (the descriptor check) lies where
    // nobody may read it.
    std::vector<std::string> words = {"-u",
                                      "LD_PRELOAD",
                                      "LD_LIBRARY_PATH=" + copy.string(),
                                      "/usr/bin/setpriv",
                                      "--reuid=65534",
                                      "--regid=65534",
                                      "--clear-groups",
                                      (copy / "snmpusers").string()};
    // The finished command is env, then setpriv, then the tool with its arguments. env sets the
    // library path for the child alone, and setpriv, still started as root, drops user, group and
    // extra groups before it runs the tool.
    words.insert(words.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", words);
}

// Reads are covered along with changes: list, show and agent status are refused in the same way as
// del.
TEST_F(Tool, WithoutRootEveryCommandSaysRootIsNeeded) {
    auto before = snapshot();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, {"show", "alice"}, {"agent", "status"}, {"del", "alice"}}) {
        SCOPED_TRACE(command[0]);
        Outcome r = run_as_nobody(command);
        // Status 10 is kept apart from 1 and 2, so a script can tell missing rights from a failed
        // or mistyped command.
        EXPECT_EQ(r.status, 10);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "snmpusers: " + command[0] +
                             ": needs root: the users' files, the agent and the library's lock are root's\n");
    }
    // Help touches none of the files, so it is answered before the check for root.
    EXPECT_EQ(run_as_nobody({"list", "--help"}).status, 0) << "help needs no root";
    EXPECT_EQ(snapshot(), before);
}

// What the tool sends after its ident: from its own "snmpusers:" on.
std::string tool_audit_message(const std::string& datagram) {
    // Two forms of datagram are handled. With a pid the message starts after "]: ", three
    // characters on. Without one the ident "snmpusers: " comes first, so the message starts eleven
    // characters into the doubled text.
    const size_t at = datagram.find("]: snmpusers: ") != std::string::npos ? datagram.find("]: snmpusers: ") + 3
                                                                           : datagram.find("snmpusers: snmpusers: ") + 11;
    return at > datagram.size() ? datagram : datagram.substr(at);
}

// A change the tool refuses before it calls the library (so the library's
// trail has no line of it) is in the audit trail all the same: one line with
// the command, the name as given and the reason the tool printed. Reads and
// the library's own refusals add no line of the tool's.
TEST_F(Tool, RefusalsOfAChangeBeforeTheLibraryIsCalledAreAudited) {
    // Each row is a command that fails, with the audit line it should leave, if any.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        std::string line;  // up to the pid; empty: no line of the tool's
    };
    const std::string add_carol[] = {"add", "carol", "--access", "rw", "--auth", "sha", "--priv", "aes"};
    // The name "x result=ok" is put in quotes in the log, so it cannot be read as a separate
    // result field. Two rows expect no line from the tool: a failed read, and a change where the
    // library was called and logged its own refusal.
    const Case cases[] = {
        {"a NUL byte in the password", {std::begin(add_carol), std::end(add_carol)},
         std::string("carolpass\0xy\n", 13),
         "snmpusers: operation=snmpusers-add user=carol result=failed exit=2 "
         "reason=\"the password holds a NUL byte; nothing was changed\""},
        {"the same password again", {"passwd", "alice"}, "alicepass1\n",
         "snmpusers: operation=snmpusers-passwd user=alice result=failed exit=2 "
         "reason=\"the new password is the same as before; nothing was changed\""},
        {"a password on the command line", {"passwd", "alice", "--password=alicepass2"}, "",
         "snmpusers: operation=snmpusers-passwd user=alice result=failed exit=2 reason=\"unknown option --password "
         "(a password is read from standard input, never from the command line)\""},
        {"a name that could pose as fields", {"change", "x result=ok"}, "",
         "snmpusers: operation=snmpusers-change user=\"x result=ok\" result=failed exit=2 "
         "reason=\"nothing to change (give --access, --auth or --priv)\""},
        {"a read", {"show", "alice", "--bogus"}, "", ""},
        {"refused by the library, which says so itself", {"change", "carol", "--access", "ro"}, "", ""},
    };
    // Has to exist before the first run, because a datagram sent while nobody listens at /dev/log
    // is lost.
    SyslogSocket syslog;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = snapshot();
        // Any failing status will do here; the exit code proper is checked as part of the audit
        // line.
        EXPECT_NE(run(c.args, c.input).status, 0);
        EXPECT_EQ(snapshot(), before);
        std::vector<std::string> lines;
        for (const std::string& datagram : syslog.take()) {
            // The library logs to the same socket under its own name, and those lines are not what
            // this test counts.
            if (datagram.find("libsnmpusers: ") == std::string::npos) {
                lines.push_back(tool_audit_message(datagram));
            }
        }
        // The rows without a line end here, as there is no first element to look at below.
        if (c.line.empty()) {
            EXPECT_EQ(lines, std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        // The pid changes from run to run, so the comparison stops at " pid=" and the uid is
        // checked separately from the end.
        EXPECT_TRUE(lines[0].starts_with(c.line + " pid=")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(" uid=0")) << lines[0];
        // The option's value is a password, so the reason names --password and leaves the value
        // out.
        EXPECT_EQ(lines[0].find("alicepass2"), std::string::npos);
    }
    ::chmod("/dev/log", 0666);  // as a syslog daemon's socket is
    EXPECT_EQ(run_as_nobody({"del", "alice"}).status, 10);
    const auto lines = syslog.take();
    // Exactly one datagram, with no filter: the command is refused before the library has anything
    // to log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(tool_audit_message(lines[0]).starts_with(
        "snmpusers: operation=snmpusers-del user=alice result=failed exit=10 reason=\"needs root: "))
        << lines[0];
    // 65534 is the id given to setpriv, so the trail names the person who tried and not root.
    EXPECT_TRUE(lines[0].ends_with(" uid=65534")) << lines[0];
}

// Drives the real bash function with the real tool in its path, so the names come from the files
// written just above.
TEST_F(Tool, CompletionOffersTheUsersTheAgentsFilesHold) {
    write_mixed_controller();
    struct Case {
        std::vector<std::string> words;  // after "snmpusers"; the last is being completed
        std::string offered;
    };
    // A prefix narrows the offers: "st" leaves start, stop and status of the agent's actions.
    // Options before the word being completed are skipped, as "-v" shows.
    const Case cases[] = {
        {{"show", ""}, "ALICE\nbob\neve\nold\n"},
        {{"del", "b"}, "bob\n"},
        {{"passwd", "-v", "o"}, "old\n"},
        {{"change", "bob", "--priv", "aes"}, "aes\naes192\naes256\n"},
        {{"change", "bob", "--"}, "--help\n--verbose\n--access\n--auth\n--priv\n--no-apply\n"},
        {{"add", ""}, ""},  // a new name: nothing to offer
        {{"agent", "st"}, "start\nstop\nstatus\n"},
    };
    const std::string completion = std::string(SNMPUSERS_SOURCE_DIR) + "/tools/snmpusers.bash-completion";
    const std::string tools = std::filesystem::path(SNMPUSERS_TOOL).parent_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // bash takes "_" as $0 and the next two words as $1 and $2. After shift 2 the rest are the
        // typed words, and $# is the index of the last one because "snmpusers" sits at index 0.
        // For {"show", ""} that gives COMP_CWORD=2. The final grep drops the empty line that
        // printf writes when nothing is offered.
        std::vector<std::string> words = {
            "-c",
            "PATH=\"$1:$PATH\"; source \"$2\"; shift 2; COMP_WORDS=(snmpusers \"$@\"); COMP_CWORD=$#; _snmpusers; "
            "printf '%s\\n' \"${COMPREPLY[@]}\" | grep .",
            "_", tools, completion};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Outcome r = run_program("/bin/bash", words);
        EXPECT_EQ(r.out, c.offered);
        // The function must stay silent as well: stray errors would land in the middle of the
        // person's prompt.
        EXPECT_EQ(r.err, "");
    }
}

// Names are data to the completion: a name that holds $(...), `...`, a glob,
// a space or a quote completes as one word, quoted for the shell, and
// nothing in it runs. The names come from a stand-in of 'snmpusers list
// --names' (a quote is no valid name, but the completion must not rely on it).
TEST_F(Tool, CompletionQuotesNamesAndRunsNothingInThem) {
    // Lies in the /tmp of the sandbox, which the next reset empties.
    const std::string stub = "/tmp/stub";
    std::filesystem::create_directories(stub);
    // The stub answers "list --names" and fails for any other call, so the completion cannot get
    // its names in another way unnoticed.
    write_file(stub + "/snmpusers",
               "#!/bin/sh\n[ \"$*\" = \"list --names\" ] || exit 1\n"
               "printf '%s\\n' '$(touch /tmp/pwned)' '`touch /tmp/pwned`' 'a b' \"it's\" '*' ann\n",
               0755);
    struct Case {
        std::vector<std::string> words;  // as typed after "snmpusers"; the last is being completed
        std::string offered;
    };
    const Case cases[] = {
        {{"show", ""}, "\\$\\(touch\\ /tmp/pwned\\)\n\\`touch\\ /tmp/pwned\\`\na\\ b\nit\\'s\n\\*\nann\n"},
        {{"del", "a"}, "a\\ b\nann\n"},
        {{"del", "a\\ "}, "a\\ b\n"},
        {{"passwd", "'a "}, "a\\ b\n"},
        {{"disable", "\"it'"}, "it\\'s\n"},
        {{"show", "\\$("}, "\\$\\(touch\\ /tmp/pwned\\)\n"},
        {{"show", "\\*"}, "\\*\n"},
        {{"show", "?"}, ""},  // what is typed is no pattern either
    };
    const std::string completion = std::string(SNMPUSERS_SOURCE_DIR) + "/tools/snmpusers.bash-completion";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        // The cd to /tmp matters: there is something there for an unquoted "*" to expand to. The
        // stub's folder comes first in PATH, ahead of an installed tool.
        std::vector<std::string> words = {
            "-c",
            "cd /tmp; PATH=\"$1:$PATH\"; source \"$2\"; shift 2; COMP_WORDS=(snmpusers \"$@\"); COMP_CWORD=$#; "
            "_snmpusers; printf '%s\\n' \"${COMPREPLY[@]}\" | grep .",
            "_", stub, completion};
        words.insert(words.end(), c.words.begin(), c.words.end());
        Outcome r = run_program("/bin/bash", words);
        EXPECT_EQ(r.out, c.offered);
        EXPECT_EQ(r.err, "");
        // Both the $(...) and the backquoted name would create this file if the shell evaluated
        // them.
        EXPECT_FALSE(exists("/tmp/pwned")) << "a name ran as a command";
    }
}

// ---- exit codes and the conventions of useradd, usermod and passwd ------------

TEST_F(Tool, AUserThatIsNowhereIsExitStatusThreeAndNothingRuns) {
    // Covers a read, both forms of erase, a new password and a change of settings, all for a name
    // that no file holds.
    const std::vector<std::vector<std::string>> commands = {
        {"show", "carol"},   {"del", "carol"}, {"del", "carol", "--purge"}, {"passwd", "carol"},
        {"change", "carol", "--access", "ro"}};
    auto before = snapshot();
    for (const auto& command : commands) {
        SCOPED_TRACE(testing::PrintToString(command));
        // A password is offered to each command, so none of them can fail for want of input
        // instead.
        Outcome r = run(command, "carolpass1\n");
        EXPECT_EQ(r.status, 3);
        // The library's wording before it differs by command, so just the common end of the tool's
        // line is compared.
        EXPECT_TRUE(r.err.ends_with("no such user: carol\n")) << r.err;
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(exists(record)) << "no purge stops or starts the agent for a user that is nowhere";
}

// The first half shows the refusal with status 9, the second the same command with --replace going
// through.
TEST_F(Tool, AddRefusesAUserThatExistsUnlessReplaced) {
    auto before = snapshot();
    const std::vector<std::string> add_alice = {"add", "alice", "--access", "ro", "--auth", "md5", "--priv", "des"};
    Outcome r = run(add_alice, "alicepass2\n");
    // 9 is separate from 2, so a script can treat "already there" as its own case.
    EXPECT_EQ(r.status, 9);
    // The library refuses the existing user under its lock, after the tool's warnings.
    EXPECT_EQ(r.err, deprecation_warnings("auth MD5 priv DES") + "SNMPCreateUser: alice exists\n" +
                         "snmpusers: add: alice exists ('add alice --replace ...' gives it a new password and settings)\n");
    EXPECT_EQ(snapshot(), before);

    // The options are unchanged, which makes --replace the reason that the command now works.
    r = run(with(add_alice, {"--replace", "--no-apply"}), "alicepass2\n");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "added alice: read-only, auth MD5, priv DES\n");
    // The directive holds the master keys derived from the new password.
    EXPECT_TRUE(contains(*read_file(users_file), "createUser alice MD5 -m 0x"));
    // A replacement leaves one directive: the SHA line has to go when the MD5 line is written.
    EXPECT_FALSE(contains(*read_file(users_file), "createUser alice SHA"));
    // "1121" is enabled, read-only, MD5, DES, all from the command line and nothing from the old
    // settings.
    EXPECT_EQ(settings_of("alice"), "1121");
}

TEST_F(Tool, PasswdKeepsAccessAndProtocols) {
    // Sets alice up with values that differ from the fixture's, so that a passwd falling back to
    // SHA, AES or read-write would be noticed.
    write_file(users_file, bob_lines + directive("alice", "MD5 alicepass1 DES") + access_block("alice", true, "priv"));
    write_file(agent_store, store_head + store_line("bob") + store_tail);
    write_file(settings_file, default_settings + settings_section("bob", 1, 2, 1, 2) +
                                  settings_section("alice", 1, 1, 2, 1));
    Outcome r = run({"passwd", "alice", "--no-apply"}, "alicepass9\n");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // The success line repeats what was kept, read back from the files, as the command line gave
    // none of it.
    EXPECT_EQ(r.out, "changed the password of alice, keeping read-only, auth MD5, priv DES\n");
    EXPECT_EQ(r.err, not_applied);
    const std::string users = *read_file(users_file);
    // A new directive with the master keys of the new password, the old one gone.
    EXPECT_TRUE(contains(users, "createUser alice MD5 -m 0x"));
    // Her access block is still read-only and again stands at the end of the file.
    EXPECT_TRUE(users.ends_with(access_block("alice", true, "priv")));
    // The old clear password must be gone from the whole file, not just from her current
    // directive.
    EXPECT_FALSE(contains(users, "alicepass1"));
    EXPECT_EQ(settings_of("alice"), "1121");
}

TEST_F(Tool, ChangeTakesOnlyTheFlagsThatChange) {
    // Access and authentication are left out, so the tool has to fill them in from the user's
    // present settings.
    Outcome r = run({"change", "alice", "--priv", "des", "--no-apply"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "changed alice: read-write, auth SHA, priv DES\n");
    EXPECT_EQ(r.err, deprecation_warnings(r.out, "change") + not_applied);
    EXPECT_EQ(settings_of("alice"), "1211");
    // Builds on the change before: DES has to survive although this command mentions access alone.
    r = run({"change", "alice", "--access", "ro", "--no-apply"});
    EXPECT_EQ(r.out, "changed alice: read-only, auth SHA, priv DES\n");
    EXPECT_TRUE(read_file(users_file)->ends_with(access_block("alice", true, "priv")));
    // The password is still the original one in clear, as change does not touch secrets.
    EXPECT_TRUE(contains(*read_file(users_file), "createUser alice SHA alicepass1 DES"));
    EXPECT_EQ(settings_of("alice"), "1111");

    // Keys are made with the hash of the authentication protocol, so a new protocol needs the
    // password, which change does not read. The refusal has status 1.
    r = run({"change", "alice", "--auth", "md5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "SNMPAddUser: changing the authentication protocol needs a password\n"
              "snmpusers: change: could not change alice (a new authentication protocol needs a new password: "
              "'snmpusers add alice --replace ...')\n");
}

// Whether the process blocks `signal_number` (its SigBlk in /proc).
bool blocks(pid_t pid, int signal_number) {
    // Reads the mask from /proc, since a process has no other simple way to learn which signals
    // another one blocks.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigBlk:")) {
            // The mask is hexadecimal with signal n at bit n - 1. SIGINT is 2, so it is bit 1 and
            // a mask of 2 means blocked. The 7 skips "SigBlk:", and stoull passes over the tab
            // after it.
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal_number - 1) & 1) != 0;
        }
    }
    // Reached when the process is gone or the line is not there, which the caller takes as "not
    // blocked yet".
    return false;
}

// Ctrl-C while del waits for the lock: the erase and its apply still run to
// the end, and then the tool exits 130.
TEST_F(Tool, DelInterruptedFinishesTheEraseThenExits130) {
    // The script says "running", so the last check can show that the interrupted erase did not
    // stop the agent either.
    agent_runs();
    // Holding this file's lock makes del wait at a known point. Close-on-exec keeps the descriptor
    // out of the child, so closing it here really releases the lock.
    const int lock = ::open("/run/snmpusers.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // The mode given to open() is cut by the umask and ignored for an existing file, so it is set
    // explicitly.
    ASSERT_EQ(::fchmod(lock, 0600), 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    int in = memfd_holding(""), out = memfd_holding(""), err = memfd_holding("");
    // Started with spawn() and not run(), because the signal has to be sent before the child ends.
    const pid_t pid = spawn({"del", "alice"}, in, out, err);
    // Polls for up to about 5 seconds. A signal sent before del blocks SIGINT would kill it
    // instead of being held back.
    for (int i = 0; i < 5000 && !blocks(pid, SIGINT); ++i) {
        ::usleep(1000);
    }
    ASSERT_TRUE(blocks(pid, SIGINT)) << "del holds SIGINT while it erases";
    ::kill(pid, SIGINT);
    ::close(lock);  // the erase goes on
    // With the lock released the erase can finish; the pending signal takes effect afterwards.
    Outcome r;
    r.status = wait_for_exit(pid);
    r.out = drain(out);
    r.err = drain(err);
    for (int fd : {in, out, err}) {
        ::close(fd);
    }
    EXPECT_EQ(r.status, 130) << testing::PrintToString(r);
    // The status alone would be the same for a process killed by SIGINT, so this line is what
    // proves the orderly end.
    EXPECT_TRUE(r.err.ends_with("snmpusers: del: interrupted; the erase was finished first\n")) << r.err;
    // Gone from both files: the signal did not cut the work between one file and the next.
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    EXPECT_FALSE(contains(*read_file(agent_store), "\"alice\""));
    EXPECT_FALSE(exists(record)) << "the agent was never stopped";
}

TEST_F(Tool, PurgeLeavesAStoppedAgentStopped) {
    // The fixture does this already; it is repeated because the test depends on the agent being
    // stopped.
    write_file("/tmp/agent.stopped", "");
    Outcome r = run({"del", "alice", "--purge"});
    // A stopped agent and one that does not answer look the same to the apply: 5, with the same
    // two lines.
    EXPECT_EQ(r.status, 5) << testing::PrintToString(r);
    EXPECT_TRUE(r.out.starts_with("erased alice from the files\n")) << r.out;
    EXPECT_EQ(r.err, apply_not_running_line + "snmpusers: del: " + saved_not_running);
    // A purge must not leave an agent running that the person had stopped.
    EXPECT_FALSE(exists(record)) << "neither stopped nor started";
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    EXPECT_FALSE(contains(*read_file(agent_store), "\"alice\""));
}

TEST_F(Tool, IsNotDumpableFromTheStartOfMain) {
    // The probe stands in for the library's SNMPUsersVersion, which main()
    // calls before it parses anything.
    setenv("LD_PRELOAD", SNMPUSERS_DUMPABLE_PROBE, 1);
    // A sanitized tool wants its runtime first among the libraries; the
    // probe needs none of it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Copied before setenv() below, which may invalidate the pointer that getenv() returned.
    const std::string asan_before = asan ? asan : "";
    // ASAN_OPTIONS separates its entries with colons, so one is added just when something is there
    // already.
    setenv("ASAN_OPTIONS", (asan_before + (asan_before.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    Outcome r = run({"--version"});
    // Undone right after the run, so that the children of later tests do not load the probe.
    unsetenv("LD_PRELOAD");
    // Restores a variable that was set and removes one that was not; an empty value would not be
    // the same as none.
    if (asan) {
        setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    // The probe returns "dumpable 0" in place of the version text, so the flag is already off when
    // main() asks for the version.
    EXPECT_EQ(r.out, "libsnmpusers dumpable 0\n");
}

TEST_F(Tool, VersionIsTheLibrarys) {
    Outcome r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // Calls the library in this process for the expected text, so the test needs no change when
    // the version does.
    EXPECT_EQ(r.out, std::string("libsnmpusers ") + SNMPUsersVersion() + "\n");
}

// ---- agent --------------------------------------------------------------------------

TEST_F(Tool, AgentActionsRunTheInitScript) {
    // The same steps run for three actions, each first without and then with -v.
    struct Case {
        const char* action;
        std::string said;
    };
    const Case cases[] = {
        {"start", "agent started\n"}, {"stop", "agent stopped\n"}, {"reload", "agent reloaded\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        std::filesystem::remove(record);
        // A start needs a stopped agent, or the tool would find it running and leave the script
        // alone.
        write_file("/tmp/agent.stopped", "");
        Outcome r = run({"agent", c.action});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.said) << "the init script's lines only with -v";
        // One line shows that the action ran once, and that alice was in both the users file and
        // the store when it did.
        EXPECT_EQ(read_file(record), std::string(c.action) + " directive store\n");
        // Set again because a start has just removed the flag.
        write_file("/tmp/agent.stopped", "");
        r = run({"agent", c.action, "-v"});
        EXPECT_EQ(r.out, std::string("init script: ") + c.action + "\n" + c.said);
    }
    // A start finds the agent running: it says so, runs nothing, exit 0.
    std::filesystem::remove(record);
    // From here on the script's status says "running", so a second start has nothing to do.
    agent_runs();
    Outcome r = run({"agent", "start"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "the agent is already running\n");
    EXPECT_FALSE(exists(record));

    // The restart returns before the script has run, so its success says no more than that it was
    // launched.
    r = run({"agent", "restart"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "agent restart started in the background\n");
    // Waits up to 5 seconds (100 times 50 ms) for the background script to write its record.
    for (int i = 0; i < 100 && !exists(record); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A short extra wait, so that the record is complete and a second action, if there were one,
    // would show in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(read_file(record), "restart directive store\n");
}

TEST_F(Tool, AgentFailuresAndStatusAreInTheExitStatus) {
    // The flag makes the script's start print a line and exit 1 before it writes a record.
    write_file("/tmp/agent.fail-start", "");
    Outcome r = run({"agent", "start"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The library's line carries the script's exit status and its output, so the reason for the
    // failure is not lost without -v.
    EXPECT_EQ(r.err, "start_snmp: /etc/init.d/netsnmp start exited 1: init script: start fails\n"
                     "snmpusers: agent: start failed\n");

    r = run({"agent", "status"});
    // The failed start has already removed agent.stopped, so the script's status now says
    // "running".
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "agent running\n");
    write_file("/tmp/agent.stopped", "");
    r = run({"agent", "status"});
    // The script exits 3 when the flag is there, and the tool hands on the same number.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "agent not running\n");
    // Exit 4 is neither running nor stopped, so the tool must not guess and reports that it cannot
    // tell.
    write_file(script, "#!/bin/sh\nexit 4\n", 0755);
    r = run({"agent", "status"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "snmpusers: agent: cannot tell whether the agent runs\n");
}

// ---- controller-config ---------------------------------------------------------------

constexpr const char* controller = "/tmp/controller";



// A controller that answers with these secrets, enciphered as it sends them.
void set_controller(const std::string& settings) {
    // Builds the record that the simulated controller returns. The texts go in first and are then
    // enciphered field by field; the user name stays in clear.
    SNMPConfigRecord r;
    // Clears the padding and the fields not set below, since the record is written out as raw
    // bytes.
    std::memset(&r, 0, sizeof r);
    // The number in a field's name is the offset that the output prints beside it, so these values
    // have to match config_settings.
    r.setting_0 = 1;
    r.setting_1 = 2;
    r.setting_36 = 3;
    r.setting_37 = 4;
    r.setting_38 = 5;
    r.setting_39 = 6;
    r.setting_105 = 0xff;
    put(r.ro_community, 16, "public-ro");
    put(r.rw_community, 16, "private-rw");
    put(r.user_name, 17, "operator");
    put(r.auth_password, 24, "authsecret1");
    // The control byte tests the display: the text output escapes it, while JSON returns it as the
    // byte itself.
    put(r.priv_password, 24, "priv\x01secret");
    // Enciphers the whole field with its zero padding, not just the text, so the size given is the
    // field's.
    ASSERT_EQ(TavrinPwEncrypt(r.ro_community, 16), 0);
    ASSERT_EQ(TavrinPwEncrypt(r.rw_community, 16), 0);
    ASSERT_EQ(TavrinPwEncrypt(r.auth_password, 24), 0);
    ASSERT_EQ(TavrinPwEncrypt(r.priv_password, 24), 0);
    // The caller's settings precede the response in the file, so a test can add "session=fail" or
    // "request=fail" to an otherwise valid controller.
    write_file(controller, settings + "response=" + hex(&r, sizeof r) + "\n");
    // The child inherits this path; TearDown() takes it away again.
    setenv("LIBIPMI_SIM_CONTROLLER", controller, 1);
}

// The same lines appear with and without --show-secrets, since settings are not secrets.
const std::string config_settings =
    "setting bytes (offset: value)\n"
    "    0: 0x01 (1)\n"
    "    1: 0x02 (2)\n"
    "   36: 0x03 (3)\n"
    "   37: 0x04 (4)\n"
    "   38: 0x05 (5)\n"
    "   39: 0x06 (6)\n"
    "  105: 0xff (255)\n";

// The four enciphered fields are masked, while the user name and the settings are shown in both
// runs.
TEST_F(Tool, ControllerConfigMasksTheSecretsUnlessAsked) {
    set_controller("");
    Outcome r = run({"controller-config"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // The mask has the same eight characters for every secret, so it does not give away a length.
    EXPECT_EQ(r.out,
              "controller SNMP configuration\n"
              "read-only community   ********\n"
              "read-write community  ********\n"
              "SNMPv3 user           operator\n"
              "auth password         ********\n"
              "priv password         ********\n" +
                  config_settings);
    EXPECT_EQ(r.err, "");

    r = run({"controller-config", "--show-secrets"});
    EXPECT_EQ(r.status, 0);
    // Deciphering gives back the texts that set_controller() put in, with the control byte written
    // as \x01.
    EXPECT_EQ(r.out,
              "controller SNMP configuration\n"
              "read-only community   public-ro\n"
              "read-write community  private-rw\n"
              "SNMPv3 user           operator\n"
              "auth password         authsecret1\n"
              "priv password         priv\\x01secret\n" +
                  config_settings);
}

// Checks the same masking rule in the JSON form, where "secrets_shown" tells the reader whether
// the values are real.
TEST_F(Tool, ControllerConfigAsJsonMasksTheSecretsUnlessAsked) {
    set_controller("");
    for (bool shown : {false, true}) {
        SCOPED_TRACE(shown);
        Outcome r = run(shown ? std::vector<std::string>{"controller-config", "--json", "--show-secrets"}
                              : std::vector<std::string>{"controller-config", "--json"});
        ASSERT_EQ(r.status, 0) << testing::PrintToString(r);
        auto doc = nlohmann::json::parse(r.out);
        EXPECT_EQ(doc["schema_version"], 1);
        const auto& c = doc["controller"];
        EXPECT_EQ(c["user"], "operator");
        EXPECT_EQ(c["secrets_shown"], shown);
        EXPECT_EQ(c["ro_community"], shown ? "public-ro" : "********");
        // The parsed value holds the control byte again, unlike the text output with its \x01.
        EXPECT_EQ(c["priv_password"], shown ? "priv\x01secret" : "********");
        // Index 6 is the seventh setting: the offsets are 0, 1, 36, 37, 38, 39 and 105.
        EXPECT_EQ(c["settings"][6], nlohmann::json({{"offset", 105}, {"value", 255}}));
        // Searches the raw text as well, so a secret under a field that this test does not look at
        // would be found.
        EXPECT_EQ(contains(r.out, "authsecret1"), shown);
    }
}

// All three failures must give status 1 and an empty standard output, even with --show-secrets;
// otherwise made-up or empty values could pass for the controller's.
TEST_F(Tool, ControllerConfigFailsWithoutAnAnswerAndShowsNoFallback) {
    struct Case {
        const char* what;
        std::string settings;  // null: no controller at all
        bool controller;
        std::string library_line;
    };
    // The first row fails because the variable is unset, the second because the session is
    // refused, the third after a session was opened.
    const Case cases[] = {
        {"no controller", "", false, "Create IPMI Local Session failed!!\n"},
        {"no session", "session=fail\n", true, "Create IPMI Local Session failed!!\n"},
        {"request fails", "request=fail\n", true, "get SNMP Config failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_controller(c.settings);
        // set_controller() has just set the variable, so the row without a controller has to
        // remove it again.
        if (!c.controller) {
            unsetenv("LIBIPMI_SIM_CONTROLLER");
        }
        Outcome r = run({"controller-config", "--show-secrets"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "no record is shown";
        EXPECT_TRUE(contains(r.err, c.library_line)) << r.err;
        EXPECT_TRUE(
            r.err.ends_with("snmpusers: controller-config: could not get the controller's SNMP configuration over IPMI\n"))
            << r.err;
    }
}

// ---- help and usage ------------------------------------------------------------------

TEST_F(Tool, HelpOnEveryCommandDoesNothingElse) {
    // Each command is complete and would do its work without the help flag, so an unchanged root
    // shows that the flag won.
    const std::vector<std::vector<std::string>> commands = {
        {"add", "alice", "--access", "rw", "--auth", "sha", "--priv", "aes"},
        {"passwd", "alice"},
        {"rekey", "alice"},
        {"change", "alice", "--access", "ro", "--auth", "sha", "--priv", "des"},
        {"del", "alice", "--purge"},
        {"show", "alice"},
        {"list"},
        {"agent", "stop"},
        {"controller-config"},
        {"help"},
    };
    auto before = snapshot();
    for (const auto& command : commands) {
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(command[0] + " " + flag);
            // The flag comes last, after valid arguments, and a usable password waits on standard
            // input.
            Outcome r = run(with(command, {flag}), "alicepass9\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(contains(r.out, "\nUsage: snmpusers " + command[0] + " ")) << r.out;
            EXPECT_EQ(r.err, "");
            // "help NAME" has to print the same text as the flag, so there is one help per
            // command.
            Outcome via_help = run({"help", command[0]});
            EXPECT_EQ(via_help.out, r.out);
        }
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(exists(record));
    // Three ways to ask for the overall help, each of which has to list all the commands from the
    // table above.
    for (const std::vector<std::string>& top : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
        Outcome r = run(top);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(contains(r.out, "\nUsage: snmpusers [OPTIONS] [SUBCOMMAND]\n")) << r.out;
        for (const auto& command : commands) {
            EXPECT_TRUE(contains(r.out, "\n  " + command[0] + " ")) << command[0];
        }
        // Changes are applied by the tool itself; a reload would not do.
        EXPECT_TRUE(contains(r.out, "'snmpusers agent apply'")) << r.out;
        EXPECT_FALSE(contains(r.out, "'snmpusers agent reload'")) << r.out;
    }
}

TEST_F(Tool, BadUsageFailsWithOneLineAndChangesNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The valid remainder of an add, appended where the mistake is in another option.
    const std::vector<std::string> p = {"--auth", "sha", "--priv", "aes"};
    // Several rows put "s3cretpass" where people tend to type a password. The message must then
    // say where passwords are read from without repeating what was typed.
    const Case cases[] = {
        {{}, "missing command (see snmpusers --help)"},
        {{"-v"}, "missing command (see snmpusers --help)"},
        {{"lst"}, "unknown command lst (see snmpusers --help)"},
        {{"--bogus"}, "unknown option --bogus (see snmpusers --help)"},
        {{"add"}, "add: NAME is required"},
        {with({"add", "alice", "--access", "rw"}, {"--auth", "sha"}), "add: --priv is required"},
        {with({"add", "alice", "--access", "rx"}, p), "add: --access: takes ro or rw"},
        {{"add", "alice", "--access", "rw", "--auth", "sha1x", "--priv", "aes"},
         "add: --auth: takes sha, sha224, sha256, sha384, sha512, md5 or none (or a Redfish name)"},
        {{"add", "alice", "--access", "rw", "--auth", "sha", "--priv", "aes-255"},
         "add: --priv: takes aes, aes192, aes256, des or none (or a Redfish name)"},
        {with({"change", "alice", "--access", "rw", "--priv-password"}, p),
         "change: unknown option --priv-password (a password is read from standard input, never from the command "
         "line)"},
        {{"add", "alice", "--auth", "sha", "--priv", "aes", "--access"}, "add: --access: 1 required ro|rw missing"},
        {with({"add", "alice", "--access", "rw", "--access=ro"}, p),
         "add: --access: At Most 1 required but received 2"},
        {with({"add", "alice", "--access", "rw", "s3cretpass"}, p),
         "add: too many arguments; the password is read from standard input"},
        {with({"add", "alice", "--access", "rw", "--password=s3cretpass"}, p),
         "add: unknown option --password (a password is read from standard input, never from the command "
         "line)"},
        {with({"change", "alice", "--access", "rw", "--purge"}, p), "change: unknown option --purge"},
        {{"del"}, "del: NAME is required"},
        {{"check", "alice", "s3cretpass"}, "check: too many arguments; the password is read from standard input"},
        {{"import", "alice"}, "import: too many arguments; the password is read from standard input"},
        {{"del", "alice", "--force"}, "del: unknown option --force"},
        {{"del", "alice", "--purge", "--keep-directive"}, "del: --keep-directive excludes --purge"},
        {{"show"}, "show: NAME is required"},
        {{"list", "alice"}, "list: too many arguments"},
        {{"list", "--json", "--names"}, "list: --json excludes --names"},
        {{"agent"}, "agent: ACTION is required"},
        {{"agent", "kill"}, "agent: ACTION: kill not in {start,stop,reload,restart,apply,status}"},
        {{"change", "alice"}, "change: nothing to change (give --access, --auth or --priv)"},
        {{"passwd", "alice", "s3cretpass"}, "passwd: too many arguments; the password is read from standard input"},
        {{"rekey", "alice", "s3cretpass"}, "rekey: too many arguments; the password is read from standard input"},
        {{"show", "alice", "--replace"}, "show: unknown option --replace"},
        {{"del", "alice", "--json"}, "del: unknown option --json"},
        {{"controller-config", "--show"}, "controller-config: unknown option --show"},
        {{"help", "lst"}, "help: unknown command lst"},
    };
    auto before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A good password is offered in each row, so no command fails merely because standard
        // input is empty.
        Outcome r = run(c.args, "alicepass9\n");
        EXPECT_EQ(r.status, 2);
        // A command that takes --json says its usage error as a document too.
        const bool json_error = c.args.size() > 1 && c.args[0] == "list" && c.args[1] == "--json";
        EXPECT_EQ(r.out.starts_with("{\n  \"schema_version\": 1,\n  \"error\""), json_error) << r.out;
        // Outside that row a usage error prints nothing on standard output, so a pipeline gets no
        // text it could take for data.
        EXPECT_EQ(r.out.empty(), !json_error);
        EXPECT_EQ(r.err, "snmpusers: " + c.err + "\n");
        EXPECT_FALSE(contains(r.err, "s3cretpass"));
    }
    // Checked once after all rows: one command that slipped through would be enough to fail here.
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(exists(record));
}

}  // namespace

namespace {

// ---- Batches, check, pending ------------------------------------------------------

const std::string carol_line =
    R"({"name": "carol", "access": "rw", "auth": "sha", "priv": "aes", "password": "carolpass1"})";
// Uses another spelling of the protocols and a privacy password of its own, so the batch covers
// both forms of a user.
const std::string dave_line =
    R"({"name": "dave", "access": "ro", "auth": "SHA-256", "priv": "aes256", "password": "davepass12", "priv_password": "davepriv12"})";

// A bad line anywhere in the batch must stop it as a whole, so most refused batches of two lines
// begin with a carol who would be fine alone.
TEST_F(Tool, ImportChecksEveryLineBeforeItWritesAny) {
    struct Case {
        std::string input;
        int status;
        std::string err;
        std::string library_line = "";  // the library's own refusal, when it is the one that refuses
    };
    // Supplies name and access; rest holds the remaining fields and must neither start nor end
    // with a comma.
    auto user_line = [](const std::string& name, const std::string& rest) {
        return R"({"name": ")" + name + R"(", "access": "rw", )" + rest + "}";
    };
    const std::string sha_aes = R"("auth": "sha", "priv": "aes", )";
    const Case refused[] = {
        {carol_line + "\nnot json\n", 2, "line 2: not valid JSON"},
        {carol_line + "\n" + carol_line + "\n", 2, "line 2: carol is in the batch twice"},
        {carol_line + "\n" + R"({"name": "Carol", "access": "ro", "auth": "none", "priv": "none"})" + "\n", 2,
         "line 2: Carol is in the batch twice"},
        {user_line("x", sha_aes + R"("password": "long\u0000enough")"), 2, "line 1: \"password\" holds a zero byte"},
        {user_line("x", R"("auth": "sha", "priv": "rot13", "password": "longenough")"), 2, "line 1: \"priv\" takes"},
        {user_line("x", sha_aes + R"("pasword": "longenough")"), 2, "line 1: unknown field \"pasword\""},
        // What the library allows, it says itself, and the batch stops there.
        {carol_line + "\n" + user_line("x", sha_aes + R"("password": "short")"), 2, "line 2: x is refused",
         "When SNMP is enabled minimum password length must be 8\n"},
        {user_line("a b", sha_aes + R"("password": "longenough")"), 2, "line 1: a b is refused",
         "SNMPCheckAddUser: invalid user name\n"},
        {user_line("longenough", sha_aes + R"("password": "longenough")"), 2, "line 1: longenough is refused",
         "SNMPCheckAddUser: the password is the user name\n"},
        {user_line("x", R"("auth": "none", "priv": "aes")"), 2, "line 1: x is refused",
         "AddSNMPuser: invalid encryption option\n"},
        {user_line("x", R"("auth": "none", "priv": "none", "priv_password": "longenough")"), 2,
         "line 1: a user without authentication has no password"},
        {user_line("x", R"("auth": "sha", "priv": "none", "password": "longenough", "priv_password": "longenough")"),
         2, "line 1: x is refused", "SNMPCheckAddUser: a privacy password needs a privacy protocol\n"},
        // The settings file keeps one section for alice and ALICE: the add
        // of carol and then ALICE would stop halfway.
        {carol_line + "\n" + user_line("ALICE", sha_aes + R"("password": "alicepass2")"), 1,
         "line 2: ALICE is refused", "SNMPCheckAddUser: ALICE differs only in case from another user's name\n"},
        {carol_line + "\n" + user_line("alice", sha_aes + R"("password": "alicepass2")"), 9,
         "line 2: alice exists", "SNMPCheckAddUser: alice exists\n"},
    };
    auto before = snapshot();
    for (const auto& c : refused) {
        SCOPED_TRACE(c.input);
        Outcome r = run({"import", "--no-apply"}, c.input);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(r);
        // The message gives the line's number in the batch, counted from 1.
        EXPECT_TRUE(contains(r.err, "snmpusers: import: " + c.err)) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing was changed")) << r.err;
        // Rows without a library line have an empty text here, which matches anything; the next
        // check covers them.
        EXPECT_TRUE(contains(r.err, c.library_line)) << r.err;
        // Both sides have to agree, so a row that the tool refuses by itself must not show a line
        // from the library's check.
        EXPECT_EQ(contains(r.err, "SNMPCheckAddUser"), contains(c.library_line, "SNMPCheckAddUser")) << r.err;
        EXPECT_FALSE(contains(r.err, "carolpass1") || contains(r.err, "alicepass2"));
        // Proves that carol, valid and first in line, was not written before the later line
        // failed.
        EXPECT_EQ(snapshot(), before);
    }

    // The empty line between the two users is skipped and not reported as bad JSON.
    Outcome r = run({"import", "--no-apply"}, carol_line + "\n\n" + dave_line + "\n");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "added 2 users\n");
    EXPECT_EQ(r.err, not_applied);
    EXPECT_TRUE(contains(*read_file(users_file), directive("carol", keyed("SHA", "carolpass1", "AES"))));
    EXPECT_TRUE(contains(*read_file(users_file), directive("dave", keyed("SHA-256", "davepass12", "AES-256", "davepriv12"))));
    // "1155" is enabled, read-only, SHA-256, AES-256.
    EXPECT_EQ(settings_of("dave"), "1155");

    // Both wait for an apply; pending says so, and agent status counts them.
    r = run({"pending"});
    // Waiting users are no failure, so pending ends with 0 whether or not there is something to
    // apply.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "carol\ndave\n'snmpusers agent apply' applies it\n");
    r = run({"pending", "--json"});
    // Gives for each user whether it was erased, next to flags for interrupted work that are all
    // false here.
    EXPECT_EQ(nlohmann::json::parse(r.out)["pending"],
              nlohmann::json::parse(R"({"users": [{"name": "carol", "erased": false}, {"name": "dave", "erased": false}],
                                        "every_user": false, "apply_interrupted": false, "erase_interrupted": false})"));
    r = run({"agent", "status"});
    // The fixture's agent is stopped, so the count follows "agent not running".
    EXPECT_EQ(r.out, "agent not running, 2 users wait for an apply (snmpusers pending)\n");

    // With --replace a user that exists takes the line's password and settings.
    r = run({"import", "--replace", "--no-apply"},
            R"({"name": "alice", "access": "ro", "auth": "sha", "priv": "aes", "password": "alicepass2"})");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // "1112" shows the access going from read-write to read-only, as the line asked, with the
    // protocols unchanged.
    EXPECT_EQ(settings_of("alice"), "1112");
}

TEST_F(Tool, PendingNamesErasedUsersAndInterruptedWork) {
    // The fixture's files alone leave nothing to apply, which is the state that the steps below
    // start from.
    EXPECT_EQ(run({"pending"}).out, "nothing waits for an apply\n");
    ASSERT_EQ(run({"del", "alice", "--no-apply"}).status, 0);
    // This file is how an interrupted apply shows itself to a later command; creating it spares
    // the test from interrupting one.
    write_file("/run/snmpusers.apply-interrupted", "", 0600);
    Outcome r = run({"pending"});
    EXPECT_EQ(r.status, 0);
    // The erased user comes first, although no live file names her any more, and the interrupted
    // work after her.
    EXPECT_TRUE(r.out.starts_with("alice  (erased: the apply makes the agent forget it)\n"
                                  "an apply was interrupted with the agent stopped")) << r.out;
}

TEST_F(Tool, CheckSaysWhetherThePasswordIsTheUsersAndChangesNothing) {
    // Three outcomes, three statuses: 0 the password matches, 1 it does not, 3 there is no such
    // user.
    const struct {
        std::string name, password;
        int status;
    } cases[] = {{"alice", "alicepass1\n", 0}, {"alice", "alicepass2\n", 1}, {"nobody", "alicepass1\n", 3}};
    auto before = snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.password);
        Outcome r = run({"check", c.name}, c.password);
        EXPECT_EQ(r.status, c.status) << testing::PrintToString(r);
    }
    EXPECT_EQ(snapshot(), before);
    // check reads and compares only, so the agent is not involved either.
    EXPECT_FALSE(exists(record));
}

// ---- Several names, one apply; what idempotent commands found -------------------

TEST_F(Tool, DelOfSeveralNamesAppliesOnceAndGoesOnPastAMissingOne) {
    agent_runs();
    const std::string not_running_line =
        "SNMPApplyUsers: the agent does not answer at udp:127.0.0.1:161: it is not running; the files hold the "
        "change for its next start\n";
    // The missing name stands in the middle, so bob's erase shows that the command went on after
    // it.
    Outcome r = run({"del", "alice", "nobody", "bob"});
    // The missing user's 3 takes precedence over the 5 that the unanswered apply would give.
    EXPECT_EQ(r.status, 3) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "erased alice from the files\nerased bob from the files\n");
    // The library's line for the missing name and the apply's line both reach standard error, so
    // neither outcome hides the other.
    EXPECT_NE(r.err.find("SNMPEraseUser: no such user nobody\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(not_running_line), std::string::npos) << r.err;
    EXPECT_FALSE(contains(*read_file(users_file), "alice"));
    EXPECT_FALSE(contains(*read_file(users_file), "createUser bob"));
}

TEST_F(Tool, DisableOfADisabledUserSaysSo) {
    // Both users are disabled without an apply, which leaves their blocks in the users file as
    // they were.
    ASSERT_EQ(run({"disable", "alice", "bob", "--no-apply"}).status, 0);
    ASSERT_EQ(run({"agent", "apply"}).status, 5);  // writes the disabled blocks
    // Runs without --no-apply and still ends with 0, not 5: with nothing to change and nothing
    // waiting there is no apply to fail.
    Outcome r = run({"disable", "alice"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "alice is already disabled\n");
    r = run({"enable", "bob", "--no-apply"});
    EXPECT_EQ(r.out, "enabled bob\n");
    EXPECT_EQ(settings_of("bob"), "1212");
    // Enabling bob must not touch alice, who was disabled by the same command as he was.
    EXPECT_EQ(settings_of("alice"), "0212");
}

TEST_F(Tool, PasswdOfThePrivacyPasswordAloneKeepsTheAuthenticationKey) {
    // With --priv-password passwd reads a single line and takes it as the privacy password,
    // whereas add reads two.
    Outcome r = run({"passwd", "alice", "--priv-password", "--no-apply"}, "alicepriv99\n");
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    EXPECT_EQ(r.out, "changed the privacy password of alice, keeping read-write, auth SHA, priv AES\n");
    // The authentication secret stays as the directive held it (here in clear).
    EXPECT_TRUE(contains(*read_file(users_file),
                         directive("alice", "SHA alicepass1 AES -m " + master_key("SHA", "alicepriv99"))))
        << *read_file(users_file);
    // check compares with the authentication secret, so the old password has to match still.
    EXPECT_EQ(run({"check", "alice"}, "alicepass1\n").status, 0) << "the authentication password stays";
}

// Standard input is empty, so the command would fail here if it asked for a password that such a
// user cannot have.
TEST_F(Tool, AddWithoutAuthenticationReadsNoPassword) {
    Outcome r = run({"add", "erin", "--access", "ro", "--auth", "none", "--priv", "none", "--no-apply"});
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // "1133" is enabled and read-only, with 3 for none in both protocols.
    EXPECT_EQ(settings_of("erin"), "1133");
}

// ---- The lock ---------------------------------------------------------------------

// A change that waits more than a second for the lock names the holder; list
// gives up within a fraction of a second and says busy.
TEST_F(Tool, WaitingForTheLockSaysWhoHoldsItAndListDoesNotWait) {
    // Tells the main thread that the lock is taken; without it list could run first and find the
    // lock free.
    std::promise<void> taken;
    // The lock is taken through the library inside this process, so the pid that the waiting tool
    // reports is the test's own.
    std::thread holder([&] {
        ASSERT_EQ(SNMPBeginChanges(), 0);
        taken.set_value();
        // 1400 ms covers both commands: list has to give up in well under half a second, so that
        // disable still waits for more than one second and prints its line.
        std::this_thread::sleep_for(std::chrono::milliseconds(1400));
        SNMPEndChanges();
    });
    taken.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    Outcome list = run({"list"});
    // list gives up while the holder still sleeps, so the time it took is clearly less than the
    // time the lock was held.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // Status 4 says busy, which a caller can answer by trying again.
    EXPECT_EQ(list.status, 4) << testing::PrintToString(list);
    Outcome r = run({"disable", "alice", "--no-apply"});
    // Joined before the remaining checks; by now disable has finished, which it could do only
    // after the holder released the lock.
    holder.join();
    EXPECT_EQ(r.status, 0) << testing::PrintToString(r);
    // The change succeeds in the end, so the waiting line is information and does not affect the
    // status.
    EXPECT_TRUE(contains(r.err, "waiting for another change, pid " + std::to_string(::getpid()) + "\n")) << r.err;
}

}  // namespace
