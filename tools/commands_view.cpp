// SPDX-License-Identifier: Apache-2.0
// The commands that only read: show, list, controller-config.
#include <snmpusers.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "library_users.hpp"
#include "output.hpp"

namespace snmpusers_tool {
namespace {

// Turns the library's read calls into terminal text or one JSON document. Each command function
// fetches its records first, returns a failing status if that does not work, and then picks the
// form of output from the flags in Args. JSON goes out through emit(), whose result becomes the
// exit status, so a document that could not be written counts as a failure. The registration at
// the end ties each function to its command and lets the parser fill the same Args, so it has to
// run before the command line is parsed. The path for the controller's record also clears the
// buffers that held its secrets.
int run_show(const Args& args) {
    int status = exit_failed;
    auto user = existing_user("show", args.name, status);
    // existing_user has already printed the failure and set the status, so there is nothing more
    // to say here.
    if (!user) {
        return status;
    }
    if (args.json) {
        return emit({{"user", user_json(*user)}});
    }
    print_user(*user);
    return exit_ok;
}

// A change holds the lock for as long as it runs; list (and the shell's
// completion through it) would rather fail busy than hang a prompt.
constexpr uint32_t list_lock_wait_ms = 300;

int run_list(const Args& args) {
    // Has to come before all_users, since the wait must be set before the library call it is to
    // govern. Nothing puts the old value back: the process ends after this one command.
    SNMPUsersSetLockWait(list_lock_wait_ms);
    int status = exit_failed;
    auto users = all_users("list", status);
    if (!users) {
        return status;
    }
    if (args.json) {
        json list = json::array();
        for (const auto& u : *users) {
            list.push_back(user_json(u));
        }
        return emit({{"users", std::move(list)}});
    }
    // The parser refuses --names together with --json (see the registration below), so the order
    // of these two tests decides nothing.
    if (args.names) {
        for (const auto& u : *users) {
            // A line feed inside a name comes out as \x0a, so each name stays on its own line for
            // a script that reads them.
            std::printf("%s\n", shown_name(u).c_str());
        }
        return exit_ok;
    }
    print_user_table(*users);
    return exit_ok;
}

// ---- What waits for an apply ---------------------------------------------------

int run_pending(const Args& args) {
    // Starts empty, so the first call asks only for the count and succeeds at once when nothing
    // waits. With 5 users waiting the buffer grows to 13 entries, the second call fills 5 of them,
    // and the resize cuts it back to 5.
    std::vector<SNMPPendingUser> users;
    uint32_t count = 0, flags = 0;
    int result = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::fflush(stdout);
        result = SNMPPendingUsers(users.data(), static_cast<uint32_t>(users.size()), &count, &flags);
        // A zero result alone is not enough: the count must also fit the buffer. The resize then
        // drops the unused tail, so the loops below see filled entries only.
        if (result == 0 && count <= users.size()) {
            users.resize(count);
            break;
        }
        // A buffer that is too small is the one error worth another try; after another error the
        // nonzero result leads to the report below.
        if (result != 0 && SNMPUsersLastError() != SNMPUSERS_ERROR_TOO_SMALL) {
            break;
        }
        users.resize(count + 8);  // room for changes made meanwhile
        // Marks the round as failed even if the call returned 0 with a count above the buffer's
        // size. Without it, running out of attempts could end in printing blank entries.
        result = -1;
    }
    if (result != 0) {
        // Reads the library's last error and also stores it for the JSON error document that main
        // asks for afterwards.
        const int status = exit_after_failure();
        fail("pending", "cannot read what waits for an apply");
        return status;
    }
    const bool every_user = (flags & SNMP_PENDING_EVERY_USER) != 0;
    const bool apply_interrupted = (flags & SNMP_PENDING_APPLY_INTERRUPTED) != 0;
    const bool erase_interrupted = (flags & SNMP_PENDING_ERASE_INTERRUPTED) != 0;
    if (args.json) {
        json list = json::array();
        for (const auto& u : users) {
            json user = json::object();
            // strnlen stops at the end of the field, so a name that fills it without a zero byte
            // is still read within bounds.
            put_name(user, "name", "name_hex", std::string(u.name, strnlen(u.name, sizeof u.name)));
            user["erased"] = u.erased != 0;
            list.push_back(std::move(user));
        }
        return emit({{"pending",
                      {{"users", std::move(list)},
                       {"every_user", every_user},
                       {"apply_interrupted", apply_interrupted},
                       {"erase_interrupted", erase_interrupted}}}});
    }
    for (const auto& u : users) {
        const std::string name = printable(std::string_view(u.name, strnlen(u.name, sizeof u.name)));
        std::printf("%s%s\n", name.c_str(), u.erased ? "  (erased: the apply makes the agent forget it)" : "");
    }
    if (every_user) {
        std::printf("the record of changed names is not whole: the next apply confirms every user\n");
    }
    if (apply_interrupted) {
        std::printf("an apply was interrupted with the agent stopped: the next change, apply or "
                    "'agent status' finishes it\n");
    }
    if (erase_interrupted) {
        std::printf("an erase was interrupted: the next change finishes it\n");
    }
    // Tests the raw flags and not the three booleans, so a bit this tool has no text for still
    // counts as something waiting.
    if (users.empty() && flags == 0) {
        std::printf("nothing waits for an apply\n");
    } else {
        std::printf("'snmpusers agent apply' applies it\n");
    }
    return exit_ok;
}

// ---- The controller's configuration -------------------------------------------

// A field of the record as text, up to its first zero byte.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
    // N comes from the array's type, so each field is bounded by its own size. The view points
    // into the record: use it before the record is cleared.
    return std::string_view(field, strnlen(field, N));
}

// Prints "label  value" for a secret: stars, or (with --show-secrets) the
// text, written straight to the terminal from a buffer that is then cleared.
template <size_t N>
void print_secret(const char* label, const char (&field)[N], bool show) {
    // The number of stars is fixed, so neither the length of the secret nor whether it is empty
    // can be seen.
    if (!show) {
        std::printf("%-22s********\n", label);
        return;
    }
    // A byte takes at most four characters (\x0a), hence 4 * N; the other 64 hold the label,
    // padded to 22, and the line feed. A label must stay short enough for that.
    char line[64 + 4 * N];
    size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "%-22s", label));
    static const char digits[] = "0123456789abcdef";
    for (unsigned char c : field_text(field)) {
        // The same escaping as printable(), done in this buffer because a std::string would leave
        // an uncleared copy on the heap.
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            line[used++] = static_cast<char>(c);
        } else {
            line[used++] = '\\';
            if (c == '\\') {
                line[used++] = '\\';
            } else {
                line[used++] = 'x';
                line[used++] = digits[c >> 4];
                line[used++] = digits[c & 15];
            }
        }
    }
    line[used++] = '\n';
    // write() goes around stdio, so text still buffered has to leave first or the lines could
    // change places.
    std::fflush(stdout);
    (void)!::write(STDOUT_FILENO, line, used);
    // A plain memset of a buffer about to go out of scope may be optimized away; explicit_bzero is
    // not.
    explicit_bzero(line, sizeof line);
}

// The record as a document; a secret is "********" unless it is shown.
template <size_t N>
json controller_json(const SNMPConfigRecord& record, const std::pair<int, uint8_t> (&settings)[N], bool show) {
    // Each secret goes straight into its place in the document, without a
    // temporary copy, so that emit() clears every copy the tool made.
    auto secret = [show](std::string_view text) {
        json value = std::string(show ? "" : "********");
        if (show) {
            value.get_ref<std::string&>().assign(text.data(), text.size());
        }
        return value;
    };
    // An array of small objects keeps the offsets as numbers and in the table's order; as object
    // keys they would have to be strings.
    json bytes = json::array();
    for (const auto& [offset, value] : settings) {
        bytes.push_back({{"offset", offset}, {"value", value}});
    }
    return {{"ro_community", secret(field_text(record.ro_community))},
            {"rw_community", secret(field_text(record.rw_community))},
            {"user", std::string(field_text(record.user_name))},
            {"auth_password", secret(field_text(record.auth_password))},
            {"priv_password", secret(field_text(record.priv_password))},
            {"secrets_shown", show},
            {"settings", std::move(bytes)}};
}

int run_controller_config(const Args& args) {
    SNMPConfigRecord record;
    // Fields the call leaves untouched then read as empty text or 0, not as whatever was on the
    // stack.
    std::memset(&record, 0, sizeof record);
    std::fflush(stdout);
    if (TavrinGetSNMPUsercfg(&record) != 0) {
        // A failed call may have filled part of the record, so it is cleared here too, as before
        // each return below.
        explicit_bzero(&record, sizeof record);
        fail("controller-config", "could not get the controller's SNMP configuration over IPMI");
        return exit_failed;
    }
    // Both forms of output walk this one table, so a byte added here shows in both. The offsets
    // are typed by hand beside their fields.
    const std::pair<int, uint8_t> settings[] = {
        {0, record.setting_0},   {1, record.setting_1},   {36, record.setting_36},  {37, record.setting_37},
        {38, record.setting_38}, {39, record.setting_39}, {105, record.setting_105}};
    if (args.json) {
        // The second argument has emit() clear its copies after writing, which matters just when
        // the document holds real secrets and not stars.
        int status = emit({{"controller", controller_json(record, settings, args.show_secrets)}}, args.show_secrets);
        explicit_bzero(&record, sizeof record);
        return status;
    }
    std::printf("controller SNMP configuration\n");
    print_secret("read-only community", record.ro_community, args.show_secrets);
    print_secret("read-write community", record.rw_community, args.show_secrets);
    std::printf("%-22s%s\n", "SNMPv3 user", printable(field_text(record.user_name)).c_str());
    print_secret("auth password", record.auth_password, args.show_secrets);
    print_secret("priv password", record.priv_password, args.show_secrets);
    std::printf("setting bytes (offset: value)\n");
    for (const auto& [offset, value] : settings) {
        // The byte is promoted to int in the call, so it prints as a number: 10 gives 0x0a (10).
        std::printf("  %3d: 0x%02x (%u)\n", offset, value, value);
    }
    explicit_bzero(&record, sizeof record);
    return exit_ok;
}

}  // namespace

// The function passed to each add() is what main runs once it has matched the parsed command
// against commands.entries().
void register_view_commands(Commands& commands) {
    CLI::App& show = commands.add(
        "show", "a user's settings",
        "Shows the user NAME as 'list' does (names as the agent has them, case\n"
        "counts): status, access, authentication and privacy protocol, and a note\n"
        "when the files disagree about it or its password is still in clear.\n"
        "Exit status 3 when there is no such user.",
        run_show);
    commands.user_name(show);
    commands.json(show);

    CLI::App& list = commands.add(
        "list", "every user the agent's files hold, sorted by name",
        "Lists every user that the agent's files (/conf/snmp_users.conf, its store)\n"
        "hold, sorted by name, with names as the agent has them, and the settings\n"
        "/conf/snmpcfg.conf records for them; a section of that file that no agent\n"
        "file names (the default [root]) is no user. ACCESS, AUTH and PRIV are what\n"
        "the agent does; STATUS is the settings file's ('-' without a section;\n"
        "'disabled': the agent refuses the user); NOTE says when the files disagree\n"
        "about a user, when only the agent's store holds it (the next apply drops\n"
        "it), when a disabled user waits for the next apply, or when its createUser\n"
        "line still holds its password in clear ('snmpusers rekey NAME' writes master\n"
        "keys instead).",
        run_list);
    // The option is kept so that --names can exclude it; in CLI11 the exclusion works both ways,
    // whichever flag comes first.
    CLI::Option* json = list.add_flag("--json", commands.args().json,
                                      "one JSON document instead (docs/snmpusers-tool.md)");
    list.add_flag("--names", commands.args().names, "the names only, one a line")->excludes(json);

    CLI::App& pending = commands.add(
        "pending", "the users whose change waits for an apply",
        "Lists the users changed since the last confirmed apply\n"
        "(/run/snmpusers.changed), those erased whom the running agent may still\n"
        "hold (/run/snmpusers.erased), and says when an apply or an erase was\n"
        "interrupted (/run/snmpusers.apply-interrupted,\n"
        "/run/snmpusers.erase-interrupted). 'snmpusers agent apply' applies what\n"
        "waits. Changes nothing.",
        run_pending);
    commands.json(pending);

    CLI::App& controller = commands.add(
        "controller-config", "the controller's own SNMP configuration, over IPMI",
        "Asks the controller for its own SNMP configuration over a local IPMI session\n"
        "and shows it: communities, SNMPv3 user, passwords and the setting bytes by\n"
        "their offset in the record.",
        run_controller_config);
    controller.add_flag("--show-secrets", commands.args().show_secrets,
                        "show the communities and passwords instead of stars");
    commands.json(controller);
}

}  // namespace snmpusers_tool
