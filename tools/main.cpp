// SPDX-License-Identifier: Apache-2.0
// snmpusers: the SNMPv3 users of the controller's SNMP agent from a shell.
// A front end over the library's C ABI: every change is made by the library,
// and every line it prints about a failure is shown as it is.
#include <snmpusers.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "agent_commands.hpp"
#include "cli.hpp"
#include "output.hpp"
#include "words.hpp"

namespace snmpusers_tool {
namespace {

const std::string top_footer =
    "AUTH: " + choices(WordKind::auth) + ";\nPRIV: " + choices(WordKind::priv) +
    ".\n"
    "The spellings show and list print (SHA-256, AES-256), net-snmp's and the\n"
    "Redfish names (HMAC384_SHA512, CFB128_AES256, ...) are taken too, in any case.\n"
    "MD5 and DES are accepted with a warning: they are deprecated.\n"
    "\n"
    "add, passwd, rekey, change, del, disable, enable and import apply their change\n"
    "to the running agent themselves (see 'agent apply'); with --no-apply they change the\n"
    "files only, and 'snmpusers agent apply' applies them later. A reload is not\n"
    "enough: any SET before it can write the user's old keys back into the agent's\n"
    "store.\n"
    "\n"
    "--json prints one JSON document on standard output (the library's own lines\n"
    "go to standard error meanwhile); its schema is in docs/snmpusers-tool.md.\n"
    "The init script's lines are shown with -v, or when it fails.\n"
    "\n"
    "Every command but help needs root. 'snmpusers COMMAND --help' describes a\n"
    "command.\n\n" + std::string(exit_status_table);

// The name of an argument without a value after '=' (which may be something
// the operator did not mean to show), cut to a readable length.
std::string option_name(std::string_view arg) {
    std::string_view name = arg.substr(0, arg.find('='));
    return name.size() > 40 ? printable(name.substr(0, 40)) + "..." : printable(name);
}

// The innermost command given, or null.
CLI::App* given_command(CLI::App& app) {
    CLI::App* innermost = nullptr;
    for (CLI::App* c = &app; !c->get_subcommands().empty();) {
        c = c->get_subcommands().back();
        innermost = c;
    }
    return innermost;
}

// The commands whose refusals the audit trail records: those that change a
// user or the agent.
bool is_change(const std::string& command, const Args& args) {
    for (const char* change : {"add", "passwd", "rekey", "change", "del", "disable", "enable", "import"}) {
        if (command == change) {
            return true;
        }
    }
    return command == "agent" && args.action != "status";
}

// The audit line of a change the tool refused, for the commands that change.
void audit_if_change(const std::string& command, const Args& args, int exit_status) {
    if (is_change(command, args)) {
        audit_refusal(command, args.name, exit_status);
    }
}

bool reads_a_password(const std::string& command) {
    return command == "add" || command == "passwd" || command == "rekey" || command == "check" ||
           command == "import";
}

// Arguments nobody took. Words are not shown: a stray one may be a password
// typed on the command line.
bool report_extras(const std::vector<std::string>& extras, const std::string& context) {
    for (const std::string& extra : extras) {
        if (extra.size() > 1 && extra[0] == '-') {
            std::string hint;
            if (extra.find("pass") != std::string::npos || option_name(extra) == "-p") {
                hint = " (a password is read from standard input, never from the command line)";
            }
            fail(context, "unknown option " + option_name(extra) + hint);
            return true;
        }
    }
    if (!extras.empty()) {
        fail(context, std::string("too many arguments") +
                          (reads_a_password(context) ? "; the password is read from standard input" : ""));
        return true;
    }
    return false;
}

// A command line with no command CLI11 knows: says which word is wrong.
void report_no_command(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-v" || arg == "--verbose") {
            continue;
        }
        fail("", std::string(arg.starts_with("-") ? "unknown option " : "unknown command ") + option_name(arg) +
                     " (see snmpusers --help)");
        return;
    }
    fail("", "missing command (see snmpusers --help)");
}

void register_help(Commands& commands, std::string& about) {
    CLI::App& help = commands.add("help", "this text, or a command's", "", nullptr, false);
    help.add_option("COMMAND", about, "the command to describe");
}

int run_help(CLI::App& app, const std::string& about) {
    if (about.empty()) {
        // app.help() would describe the command given, "help" itself.
        std::fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return exit_ok;
    }
    for (CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == about) {
            std::fputs(command->help(app.get_name()).c_str(), stdout);
            return exit_ok;
        }
    }
    fail("help", "unknown command " + option_name(about));
    return exit_usage;
}

}  // namespace

}  // namespace snmpusers_tool

using namespace snmpusers_tool;

int main(int argc, char** argv) {
    // The users' keys pass through this process (every command that reads
    // the users file holds them): no core file and no ptrace by others, for
    // its whole life.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit no_core {
        0, 0
    };
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Each line goes out as it is written, in order with the library's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    show_library_lines();
    CLI::App app("Adds, changes, deletes and shows the SNMPv3 users of the controller's SNMP\n"
                 "agent, controls the agent and shows the controller's own SNMP configuration.",
                 "snmpusers");
    app.footer(top_footer);
    app.allow_extras();
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", std::string("libsnmpusers ") + SNMPUsersVersion(),
                         "the library's version");
    Args args;
    app.add_flag("-v,--verbose", args.verbose, "show the init script's lines also when it succeeds");
    Commands commands(app, args);
    register_user_commands(commands);
    register_state_commands(commands);
    register_batch_commands(commands);
    register_view_commands(commands);
    register_agent_commands(commands);
    std::string about;
    register_help(commands, about);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        CLI::App* command = given_command(app);
        if (command == nullptr) {
            report_no_command(argc, argv);
        } else {
            fail(command->get_name(), e.what());
            audit_if_change(command->get_name(), args, exit_usage);
            if (args.json) {
                emit_failure(exit_usage);
            }
        }
        return exit_usage;
    }
    CLI::App* command = given_command(app);
    if (command == nullptr) {
        report_no_command(argc, argv);
        return exit_usage;
    }
    if (report_extras(app.remaining(true), command->get_name())) {
        audit_if_change(command->get_name(), args, exit_usage);
        if (args.json) {
            emit_failure(exit_usage);
        }
        return exit_usage;
    }
    if (command->get_name() == "help") {
        return run_help(app, about);
    }
    show_init_script_lines(args.verbose);
    for (const auto& entry : commands.entries()) {
        if (entry.parser != command) {
            continue;
        }
        if (entry.needs_root && ::geteuid() != 0) {
            fail(command->get_name(), "needs root: the users' files, the agent and the library's lock are root's");
            audit_if_change(command->get_name(), args, exit_not_permitted);
            if (args.json) {
                emit_failure(exit_not_permitted);
            }
            return exit_not_permitted;
        }
        std::optional<LibraryLinesToStderr> json_mode;
        if (args.json) {
            json_mode.emplace();
        }
        const int status = entry.run(args);
        if (args.json) {
            emit_failure(status);
        }
        return status;
    }
    return exit_usage;
}
