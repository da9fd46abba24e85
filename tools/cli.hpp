// SPDX-License-Identifier: Apache-2.0
// The command line: what a command is given, and the one place a command is
// registered. Each file of commands registers its own (register_*).
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <vector>

namespace snmpusers_tool {

// Everything any command can be given; each command's parser fills the
// fields of its own options.
struct Args {
    std::string name;    // the user (the first of `users`)
    std::vector<std::string> users;  // the users of a command that takes several
    std::string action;  // agent's
    std::optional<std::string> access, auth, priv;
    bool priv_password = false;
    bool auth_password = false;
    bool replace = false;
    bool json = false;
    bool names = false;
    bool no_apply = false;
    bool keep_directive = false;
    bool purge = false;
    bool show_secrets = false;
    bool verbose = false;
};

using Run = int (*)(const Args&);

class Commands {
public:
    Commands(CLI::App& app, Args& args) : app_(app), args_(args) {}

    // Registers a command: its name, the line of the command list, the text
    // its --help shows below the options, and the function that runs it.
    // Returns its parser, for its options. A command needs root unless said.
    CLI::App& add(const char* name, const char* summary, const char* details, Run run, bool needs_root = true);

    // The options several commands share.
    void user_name(CLI::App& command);
    // NAME...: one user or several, changed together and applied once.
    void user_names(CLI::App& command);
    void protocols(CLI::App& command, bool required);
    void priv_password(CLI::App& command);
    void no_apply(CLI::App& command);
    void json(CLI::App& command);

    Args& args() { return args_; }
    CLI::App& app() { return app_; }

    struct Entry {
        CLI::App* parser;
        Run run;
        bool needs_root;
    };
    const std::vector<Entry>& entries() const { return entries_; }

private:
    CLI::App& app_;
    Args& args_;
    std::vector<Entry> entries_;
};

// Each registers the commands of one file.
void register_user_commands(Commands& commands);   // add, passwd, rekey, change, del
void register_state_commands(Commands& commands);  // disable, enable
void register_batch_commands(Commands& commands);  // import, check
void register_view_commands(Commands& commands);   // show, list, pending, controller-config
void register_agent_commands(Commands& commands);  // agent

}  // namespace snmpusers_tool
