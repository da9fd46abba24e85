// SPDX-License-Identifier: Apache-2.0
// The commands for a fleet tool: import (many users in one change) and
// check (is this the user's password?).
#include <snmpusers.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "agent_commands.hpp"
#include "cli.hpp"
#include "library_users.hpp"
#include "output.hpp"
#include "password_input.hpp"
#include "words.hpp"

namespace snmpusers_tool {
namespace {

constexpr const char* import_context = "import";

// A user of the batch, checked; its passwords cleared when it goes.
struct ImportedUser {
    std::string name;
    int access = 0, auth = 0, priv = 0;
    Secret password, priv_password;
};

// The rules the library applies to a name and a password, checked for every
// line before anything is written.
bool is_valid_name(const std::string& name) {
    if (name.empty() || name.size() > SNMP_USER_NAME_SIZE - 1 || name.front() == '-') {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x21 || c > 0x7E || std::strchr("\"'\\#[]=;:", c) != nullptr) {
            return false;
        }
    }
    return true;
}

bool is_valid_password(std::string_view password) {
    if (password.size() < 8 || password.size() > 256) {
        return false;
    }
    for (unsigned char c : password) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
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

// One line as a user; the reason it is refused, or "".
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
    }
    for (const char* required : {"name", "access", "auth", "priv"}) {
        if (!line.contains(required)) {
            return std::string("no \"") + required + "\"";
        }
    }
    user.name = line["name"].get<std::string>();
    if (!is_valid_name(user.name)) {
        return "invalid user name " + printable(user.name);
    }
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
    const bool no_auth = user.auth == SNMP_AUTH_NONE;
    if (no_auth && user.priv != SNMP_PRIV_NONE) {
        return "auth none goes with priv none";
    }
    if (no_auth && (line.contains("password") || line.contains("priv_password"))) {
        return "a user without authentication has no password";
    }
    if (!no_auth && !line.contains("password")) {
        return "no \"password\"";
    }
    if (line.contains("priv_password") && user.priv == SNMP_PRIV_NONE) {
        return "a privacy password without privacy";
    }
    for (const char* key : {"password", "priv_password"}) {
        if (!line.contains(key)) {
            continue;
        }
        const auto& text = line[key].get_ref<const std::string&>();
        if (!is_valid_password(text) || text == user.name) {
            return std::string("\"") + key + "\" must be 8 to 256 printable characters, not the user's name";
        }
        (std::string_view(key) == "password" ? user.password : user.priv_password).assign(text);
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
        std::string refused = line.is_discarded() ? "not valid JSON" : parse_user(line, *user);
        wipe_strings(line);
        if (refused.empty() && !seen.insert(lower(user->name)).second) {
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

// Under the batch's lock: none of the users exists (unless replaced).
int check_none_exists(const std::vector<std::unique_ptr<ImportedUser>>& users) {
    int status = exit_failed;
    const auto listed = all_users(import_context, status);
    if (!listed) {
        return status;
    }
    for (const auto& user : users) {
        if (find_user(*listed, user->name) != nullptr) {
            fail(import_context, printable(user->name) + " exists (--replace gives it the new password and "
                                                         "settings); nothing was changed");
            return exit_exists;
        }
    }
    return exit_ok;
}

int add_one(const ImportedUser& user, bool replace) {
    const char* priv_password = user.priv_password.empty() ? nullptr : user.priv_password.c_str();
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
    if (!args.replace) {
        if (const int status = check_none_exists(users); status != exit_ok) {
            return status;
        }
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
        "password. Every line is checked first (names, protocols, passwords, a name\n"
        "twice in the batch, and, unless --replace is given, users that exist):\n"
        "one refused line changes nothing (exit status 2, or 9 for a user that\n"
        "exists). Then all are added under the library's lock, held for the whole\n"
        "batch, and the change is applied to the running agent once (see 'agent\n"
        "apply'), unless --no-apply is given.",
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
