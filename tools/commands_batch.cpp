// SPDX-License-Identifier: Apache-2.0
// The commands for a fleet tool: import (many users in one change) and
// check (is this the user's password?).
#include <snmpusers.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent_commands.hpp"
#include "cli.hpp"
#include "output.hpp"
#include "password_input.hpp"
#include "words.hpp"

namespace snmpusers_tool {
namespace {

constexpr const char* import_context = "import";

// A user of the batch as its line gives it; its passwords cleared when it
// goes.
struct ImportedUser {
    int line = 0;
    std::string name;
    int access = 0, auth = 0, priv = 0;
    Secret password, priv_password;
};

// Names the settings file cannot keep apart are one name in a batch; ASCII
// folding, whatever the locale.
std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Clears every string of a parsed line (it may hold passwords).
void wipe_strings(json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        explicit_bzero(text.data(), text.size());
    } else if (value.is_structured()) {
        for (auto& item : value) {
            wipe_strings(item);
        }
    }
}

// One line as the arguments of an add; the reason it is refused, or "".
// Only the line's form is checked here: what the library allows (the name,
// the protocol pair, the passwords, the users that exist) is its own check,
// SNMPCheckAddUser, made for every line before anything is written.
std::string parse_user(const json& line, ImportedUser& user) {
    if (!line.is_object()) {
        return "not a JSON object";
    }
    for (const auto& [key, value] : line.items()) {
        static const char* const known[] = {"name", "access", "auth", "priv", "password", "priv_password"};
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            return "unknown field \"" + printable(key) + "\"";
        }
        if (!value.is_string()) {
            return "\"" + key + "\" is not a string";
        }
        // A C string ends at the first zero byte: the library would see
        // another text than the line's.
        if (value.get_ref<const std::string&>().find('\0') != std::string::npos) {
            return "\"" + key + "\" holds a zero byte";
        }
    }
    for (const char* required : {"name", "access", "auth", "priv"}) {
        if (!line.contains(required)) {
            return std::string("no \"") + required + "\"";
        }
    }
    user.name = line["name"].get<std::string>();
    struct Word {
        const char* key;
        WordKind kind;
        int* code;
    };
    for (const Word& w : {Word{"access", WordKind::access, &user.access}, Word{"auth", WordKind::auth, &user.auth},
                          Word{"priv", WordKind::priv, &user.priv}}) {
        const auto code = code_of(w.kind, line[w.key].get_ref<const std::string&>());
        if (!code) {
            return std::string("\"") + w.key + "\" takes " + choices(w.kind);
        }
        *w.code = *code;
    }
    // A user without authentication has no key, so its line has no
    // password, and the add gets a text that makes none.
    const bool no_auth = user.auth == SNMP_AUTH_NONE;
    if (no_auth && (line.contains("password") || line.contains("priv_password"))) {
        return "a user without authentication has no password";
    }
    if (!no_auth && !line.contains("password")) {
        return "no \"password\"";
    }
    for (const char* key : {"password", "priv_password"}) {
        if (line.contains(key)) {
            (std::string_view(key) == "password" ? user.password : user.priv_password)
                .assign(line[key].get_ref<const std::string&>());
        }
    }
    if (no_auth) {
        user.password.assign("no authentication, no key for " + user.name);
    }
    return "";
}

// Every line of standard input as a user, each checked; nothing when one
// is refused (said with its line number).
bool read_batch(std::vector<std::unique_ptr<ImportedUser>>& users) {
    std::string text;
    std::set<std::string> seen;  // folded: the settings file cannot keep cases apart
    for (int number = 1; std::getline(std::cin, text); ++number) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) {
            explicit_bzero(text.data(), text.size());
            continue;
        }
        json line = json::parse(text, nullptr, false);
        explicit_bzero(text.data(), text.size());
        auto user = std::make_unique<ImportedUser>();
        user->line = number;
        std::string refused = line.is_discarded() ? "not valid JSON" : parse_user(line, *user);
        wipe_strings(line);
        if (refused.empty() && !seen.insert(folded(user->name)).second) {
            refused = printable(user->name) + " is in the batch twice";
        }
        if (!refused.empty()) {
            fail(import_context, "line " + std::to_string(number) + ": " + refused + "; nothing was changed");
            return false;
        }
        users.push_back(std::move(user));
    }
    explicit_bzero(text.data(), text.capacity());
    return true;
}

// The batch's lock, released on every path.
class Batch {
public:
    Batch() : held_(SNMPBeginChanges() == 0) {}
    ~Batch() { SNMPEndChanges(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

const char* priv_password_of(const ImportedUser& user) {
    return user.priv_password.empty() ? nullptr : user.priv_password.c_str();
}

// Under the batch's lock: the library's own check of every add the batch
// will make, so that a user it would refuse stops the batch before anything
// is written.
int check_every_add(const std::vector<std::unique_ptr<ImportedUser>>& users, bool replace) {
    for (const auto& user : users) {
        std::fflush(stdout);
        if (SNMPCheckAddUser(user->name.c_str(), user->password.c_str(), priv_password_of(*user), user->access,
                             user->auth, user->priv, replace ? 0 : 1) == 0) {
            continue;
        }
        const int status = exit_after_failure();
        const std::string name = printable(user->name);
        fail(import_context, "line " + std::to_string(user->line) + ": " +
                                 (status == exit_exists ? name + " exists (--replace gives it the new password "
                                                                 "and settings)"
                                                        : name + " is refused") +
                                 "; nothing was changed");
        audit_refusal(import_context, user->name, status);
        return status;
    }
    return exit_ok;
}

int add_one(const ImportedUser& user, bool replace) {
    const char* priv_password = priv_password_of(user);
    std::fflush(stdout);
    const int result =
        replace ? SNMPAddUserPasswords(user.name.c_str(), user.password.c_str(), priv_password, user.access,
                                       user.auth, user.priv)
                : SNMPCreateUser(user.name.c_str(), user.password.c_str(), priv_password, user.access, user.auth,
                                 user.priv);
    return result == 0 ? exit_ok : exit_after_failure();
}

int run_import(const Args& args) {
    std::vector<std::unique_ptr<ImportedUser>> users;
    if (!read_batch(users)) {
        audit_refusal(import_context, "", exit_usage);
        return exit_usage;
    }
    if (users.empty()) {
        std::printf("no users on standard input; nothing was changed\n");
        return exit_ok;
    }
    Batch batch;
    if (!batch.held()) {
        const int status = exit_after_failure();
        fail(import_context, "cannot take the library's lock; nothing was changed");
        return status;
    }
    if (const int status = check_every_add(users, args.replace); status != exit_ok) {
        return status;
    }
    size_t added = 0;
    for (const auto& user : users) {
        if (const int status = add_one(*user, args.replace); status != exit_ok) {
            fail(import_context, "could not add " + printable(user->name) + "; " + std::to_string(added) +
                                     " users before it are added, the rest are not");
            if (added > 0) {
                apply_change(import_context, args);
            }
            return status;
        }
        ++added;
    }
    std::printf("added %zu users\n", added);
    return apply_change(import_context, args);
}

int run_check(const Args& args) {
    const char* context = "check";
    Secret password;
    if (!read_password(context, password_prompt(Prompt::check, args.name), "", password)) {
        return exit_usage;
    }
    std::fflush(stdout);
    const int same = SNMPCheckUserPassword(args.name.c_str(), password.c_str());
    password.clear();
    if (same == 1) {
        std::printf("that is the password of %s\n", printable(args.name).c_str());
        return exit_ok;
    }
    if (same == 0) {
        std::printf("that is not the password of %s\n", printable(args.name).c_str());
        return exit_failed;
    }
    const int status = exit_after_failure();
    fail(context, status == exit_no_such_user ? "no password of " + printable(args.name) + " to compare with"
                                              : "cannot check the password of " + printable(args.name));
    return status;
}

}  // namespace

void register_batch_commands(Commands& commands) {
    CLI::App& import = commands.add(
        "import", "add many users in one change (JSON lines on standard input)",
        "Reads users from standard input, one JSON object a line:\n"
        "  {\"name\": \"alice\", \"access\": \"rw\", \"auth\": \"sha256\", \"priv\": \"aes\",\n"
        "   \"password\": \"...\", \"priv_password\": \"...\"}\n"
        "access, auth and priv take the words of 'add'; priv_password is optional\n"
        "(the password then serves for both keys); a user with auth none has no\n"
        "password. Every line is checked first: its form and a name twice in the\n"
        "batch here, then, under the library's lock, held for the whole batch,\n"
        "everything the library checks of an add (names, protocols, passwords,\n"
        "and, unless --replace is given, users that exist). One refused line\n"
        "changes nothing (exit status 2, or 9 for a user that exists). Then all\n"
        "are added and the change is applied to the running agent once (see\n"
        "'agent apply'), unless --no-apply is given.",
        run_import);
    import.add_flag("--replace", commands.args().replace, "replace users that exist");
    commands.no_apply(import);

    CLI::App& check = commands.add(
        "check", "whether a password is the user's (from standard input); changes nothing",
        "Reads a password from standard input (as add does) and compares it with\n"
        "the one the user's createUser line holds (its authentication password).\n"
        "Exit status 0 when it is the user's, 1 when it is not, 3 when there is no\n"
        "such user or its line holds nothing to compare with. Nothing is changed.",
        run_check);
    commands.user_name(check);
}

}  // namespace snmpusers_tool
