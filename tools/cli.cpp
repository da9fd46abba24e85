// SPDX-License-Identifier: Apache-2.0
#include "cli.hpp"

#include "words.hpp"

namespace snmpusers_tool {

// Builds the subcommands on CLI11 and records each with its function and root requirement, so that
// entries() can link a parser to what it runs. The option helpers bind to the one shared Args,
// which parsing fills later; it must therefore outlive the parser. CLI11 owns the subcommand
// objects, and the recorded pointers are valid only as long as the app.
CLI::App& Commands::add(const char* name, const char* summary, const char* details, Run run, bool needs_root) {
    CLI::App* command = app_.add_subcommand(name, summary);
    command->footer(details);
    command->allow_extras();
    command->fallthrough();  // -v after the command's own arguments
    entries_.push_back({command, run, needs_root});
    return *command;
}

void Commands::user_name(CLI::App& command) {
    command.add_option("NAME", args_.name, "the user's name, as the agent has it (case counts)")->required();
}

void Commands::user_names(CLI::App& command) {
    command.add_option("NAME", args_.users, "the users' names, as the agent has them (case counts)")
        ->required()
        ->each([this](const std::string& name) {
            // Keeps the first name for code that reads a single user: "alice bob" gives users
            // {alice, bob} and name alice.
            if (args_.name.empty()) {
                args_.name = name;
            }
        });
}

void Commands::protocols(CLI::App& command, bool required) {
    struct Kind {
        const char* flag;
        const char* type;
        WordKind kind;
        std::optional<std::string>* slot;
        const char* help;
    };
    const Kind kinds[] = {
        {"--access", "ro|rw", WordKind::access, &args_.access, "read-only or read-write"},
        {"--auth", "AUTH", WordKind::auth, &args_.auth, "authentication protocol"},
        {"--priv", "PRIV", WordKind::priv, &args_.priv, "privacy protocol"}};
    for (const Kind& k : kinds) {
        const WordKind kind = k.kind;
        // The callbacks run at parse time, after the local table is gone, so they capture copies
        // of the kind and the pointer, never the table row.
        std::optional<std::string>* slot = k.slot;
        CLI::Option* option =
            command.add_option_function<std::string>(k.flag, [slot](const std::string& v) { *slot = v; },
                                                     std::string(k.help) + ": " + choices(kind));
        option->type_name(k.type);
        option->check(CLI::Validator(
            [kind](std::string& value) {
                // An empty string tells CLI11 the word is accepted. The slot keeps the word
                // itself, not its code, and stays empty when the option is absent.
                return code_of(kind, value) ? std::string()
                                            : "takes " + choices(kind) +
                                                  (kind == WordKind::access ? "" : " (or a Redfish name)");
            },
            ""));
        if (required) {
            option->required();
        }
    }
}

void Commands::priv_password(CLI::App& command) {
    command.add_flag("--priv-password", args_.priv_password,
                     "a privacy password of its own: the next line of standard input");
}

void Commands::no_apply(CLI::App& command) {
    // apply_change reads this flag and prints the reminder instead of calling SNMPApplyUsers.
    command.add_flag("--no-apply", args_.no_apply, "change the files only (then 'snmpusers agent apply')");
}

void Commands::json(CLI::App& command) {
    command.add_flag("--json", args_.json, "one JSON document instead (docs/snmpusers-tool.md)");
}

}  // namespace snmpusers_tool
