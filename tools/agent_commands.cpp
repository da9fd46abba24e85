// SPDX-License-Identifier: Apache-2.0
#include "agent_commands.hpp"

#include <snmpusers.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "output.hpp"

namespace snmpusers_tool {
namespace {

// Runs the agent's control calls and the library's apply, and turns their results into messages
// and exit statuses. A call goes through run_agent_step, which holds back both output streams with
// two CapturedOutput objects, makes the call, puts the streams back and replays the lines on
// failure or when this flag is set. agent_state reads the script's status that way, and
// apply_result words the outcome of an apply both for the agent command and for apply_change.
// show_init_script_lines has to come before a step for -v to affect it.
bool verbose = false;

bool nonzero(int result) { return result != 0; }

// While it lives, what goes to the descriptor `fd` (standard output or
// error) goes to a memory file; release() puts the descriptor back and hands
// over what was written.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd) : fd_(fd) {
        // Text already buffered belongs to the real destination, so it must leave before the
        // descriptor is switched.
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = ::memfd_create("snmpusers-agent-lines", MFD_CLOEXEC);
        // The copy is numbered 3 or higher, so it cannot take a closed standard descriptor's
        // place. Both it and the memory file close on exec; the dup2 target does not, so a child
        // process writes into the capture.
        saved_ = file_ >= 0 ? ::fcntl(fd_, F_DUPFD_CLOEXEC, 3) : -1;
        if (saved_ >= 0) {
            ::dup2(file_, fd_);
        }
    }
    ~CapturedOutput() { release(); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    // The flushes come before the descriptor is put back, or buffered text would reach the real
    // output instead of the capture. The memory file shares its offset with the redirected
    // descriptor, which stands at the end after writing, hence the seek to 0 before reading.
    std::string release() {
        std::string text;
        // True when the redirection was never set up, in which case output went straight through,
        // and after an earlier release, which makes the destructor's call harmless.
        if (saved_ < 0) {
            return text;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
        ::lseek(file_, 0, SEEK_SET);
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(file_, chunk, sizeof chunk)) > 0) {
            text.append(chunk, static_cast<size_t>(n));
        }
        ::close(file_);
        file_ = -1;
        return text;
    }

private:
    int fd_;
    int file_ = -1;
    int saved_ = -1;
};

// ", 2 users wait for an apply" when changes wait, for the status line.
std::string waiting_users() {
    uint32_t count = 0, flags = 0;
    std::fflush(stdout);
    // A failed query yields no text, so the status line and its exit status do not depend on it.
    if (SNMPPendingUsers(nullptr, 0, &count, &flags) != 0) {
        return "";
    }
    // Each part brings its own leading comma because the caller prints it right after the state: 2
    // users and the flag give ", 2 users wait for an apply, an interrupted apply waits to be
    // finished (snmpusers pending)".
    std::string said;
    if (count > 0) {
        said = ", " + std::to_string(count) + (count == 1 ? " user waits" : " users wait") + " for an apply";
    }
    if ((flags & SNMP_PENDING_APPLY_INTERRUPTED) != 0) {
        said += ", an interrupted apply waits to be finished";
    }
    return said.empty() ? said : said + " (snmpusers pending)";
}

int run_agent_status() {
    switch (agent_state()) {
    case AgentState::running:
        std::printf("agent running%s\n", waiting_users().c_str());
        return 0;
    case AgentState::stopped:
        std::printf("agent not running%s\n", waiting_users().c_str());
        return 3;
    case AgentState::unknown:
        break;
    }
    fail("agent", "cannot tell whether the agent runs");
    return 4;  // LSB: status unknown
}

// Status and apply have more outcomes than done or failed, so they are handled before the table,
// whose calls succeed with 0 and share one failure message.
int run_agent(const Args& args) {
    struct Action {
        const char* name;
        int (*call)();
        const char* done;
    };
    static const Action actions[] = {{"start", start_snmp, "agent started\n"},
                                     {"stop", stop_snmp, "agent stopped\n"},
                                     {"reload", reload_snmp, "agent reloaded\n"},
                                     {"restart", TavrinSNMPRestart, "agent restart started in the background\n"}};
    if (args.action == "status") {
        return run_agent_status();
    }
    if (args.action == "apply") {
        return apply_result("agent", run_agent_step(SNMPApplyUsers));
    }
    // Only a state known to be running skips the call; stopped and unknown both go on to
    // start_snmp.
    if (args.action == "start" && agent_state() == AgentState::running) {
        std::printf("the agent is already running\n");
        return exit_ok;
    }
    for (const auto& a : actions) {
        if (args.action == a.name) {
            if (run_agent_step(a.call) != 0) {
                // Takes no argument, so it depends on what the failed call left behind and is
                // asked before anything else runs.
                const int status = exit_after_failure();
                fail("agent", std::string(a.name) + " failed");
                return status;
            }
            std::fputs(a.done, stdout);
            return exit_ok;
        }
    }
    return exit_usage;  // the parser admits no other action
}

}  // namespace

// Both switches are needed: the library's lets the script's lines out, and the flag here makes
// run_agent_step replay them after a success.
void show_init_script_lines(bool shown) {
    verbose = shown;
    // The library keeps the script's output to itself unless asked.
    SNMPUsersShowScriptOutput(shown ? 1 : 0);
}

int run_agent_step(int (*call)(), bool (*failed)(int)) {
    // The library's lines go to standard output, the script's to either.
    CapturedOutput out(STDOUT_FILENO);
    CapturedOutput err(STDERR_FILENO);
    const int result = call();
    // Both streams are restored before the replay, which would otherwise be captured again.
    // Releasing stderr first is harmless to stdout's text: the flush still lands in the other
    // capture.
    const std::string err_lines = err.release();
    const std::string out_lines = out.release();
    if (verbose || (failed != nullptr ? failed : nonzero)(result)) {
        std::fputs(out_lines.c_str(), stdout);
        // Keeps the order when both streams share a terminal, as stdout may be buffered while
        // stderr is not.
        std::fflush(stdout);
        std::fputs(err_lines.c_str(), stderr);
    }
    return result;
}

AgentState agent_state() {
    // 1 to 3 are the LSB's "not running"; anything else is worth showing.
    const int status = run_agent_step(status_snmp, [](int s) { return s < 0 || s > 3; });
    if (status == 0) {
        return AgentState::running;
    }
    return status >= 1 && status <= 3 ? AgentState::stopped : AgentState::unknown;
}

int apply_change(const char* context, const Args& args) {
    // Lets the command's own report appear before the reminder or the apply's messages on stderr.
    std::fflush(stdout);
    if (args.no_apply) {
        std::fputs(apply_reminder, stderr);
        return exit_ok;
    }
    return apply_result(context, run_agent_step(SNMPApplyUsers));
}

// Zero is success; otherwise the library's last error, not the value of the result, picks the
// advice. The failure texts begin with "saved" because the files keep their change even when the
// agent did not take it.
int apply_result(const char* context, int result) {
    if (result != 0) {
        const int status = exit_after_failure();
        switch (SNMPUsersLastError()) {
        case SNMPUSERS_ERROR_AGENT_NOT_RUNNING:
            fail(context, "saved; the agent is not running: it takes the change at its next start "
                          "(snmpusers agent start)");
            break;
        case SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED:
            fail(context, "saved; the agent did not confirm it: run snmpusers agent apply");
            break;
        default:
            fail(context, "saved, but the apply failed: run snmpusers agent apply");
        }
        return status;
    }
    std::fputs("applied to the agent\n", stderr);
    return exit_ok;
}

void register_agent_commands(Commands& commands) {
    CLI::App& agent = commands.add(
        "agent", "control the SNMP agent, apply the files to it, or ask whether it runs",
        "Runs the agent's init script /etc/init.d/netsnmp.\n"
        "  start, stop, reload   and waits for it; exit status 1 when it fails. A\n"
        "                        start of a running agent says it is already\n"
        "                        running and exits 0\n"
        "  restart               in the background, returning at once\n"
        "  apply                 brings the running agent in line with the files\n"
        "                        and proves it: drops the store lines whose keys\n"
        "                        differ from the users' createUser lines and\n"
        "                        reloads the agent first (no outage); then asks the\n"
        "                        agent as each changed user (the private helper,\n"
        "                        net-snmp's library) whether it answers as the files\n"
        "                        say. Only when that fails, or a deleted user or a\n"
        "                        row made over SNMP must go from its memory, it\n"
        "                        stops the agent, edits the store, starts it and\n"
        "                        asks again. A stopped agent stays stopped (exit\n"
        "                        status 5). add, passwd, rekey, change, del,\n"
        "                        disable, enable and import do this themselves\n"
        "  status                exit status 0 when the agent runs, 3 when it does\n"
        "                        not, 4 when it cannot tell (the LSB codes); says\n"
        "                        how many users wait for an apply\n"
        "\n"
        "A change made with --no-apply needs 'agent apply': a reload is not enough,\n"
        "as any SET before it can write the user's old keys back into the store.\n"
        "'snmpusers pending' lists what waits. The init script's lines are shown\n"
        "with -v, or when it fails.",
        run_agent);
    // The word is stored in the shared Args that run_agent reads. A new action has to be added
    // both to this list and to run_agent: without the first the parser refuses it, without the
    // second it ends in exit_usage.
    agent.add_option("ACTION", commands.args().action, "start, stop, reload, restart, apply or status")
        ->required()
        ->check(CLI::IsMember({"start", "stop", "reload", "restart", "apply", "status"}));
}

}  // namespace snmpusers_tool
