// SPDX-License-Identifier: Apache-2.0
#include "output.hpp"

#include <fcntl.h>
#include <syslog.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audit_fields.hpp"
#include "words.hpp"

namespace snmpusers_tool {
namespace {

// As much of a name as the library's trail shows of one it refused.
constexpr size_t shown_name_bytes = 64;

// The version of the JSON documents: it only grows, and only new fields are
// ever added under the same version.
constexpr int json_schema_version = 1;

// Where the document goes while the library's lines go to standard error.
int json_output = -1;

// Writes the whole text or returns false, since one write() may take only a part: if it takes 4096
// of 5000 bytes, the loop goes on with the other 904. Empty text succeeds without a call. On an
// error errno is left for the caller's message.
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        // A signal that came before a byte was written is no failure; the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure as well, or the loop could turn forever without progress.
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Clears every string of a document that held secrets.
void wipe(json& document) {
    // Overwrites the characters in place and keeps the length. Only values are visited, not object
    // keys, so a secret must never be used as a key. Numbers, booleans and nulls fall through both
    // branches.
    if (document.is_string()) {
        auto& text = document.get_ref<std::string&>();
        explicit_bzero(text.data(), text.size());
    } else if (document.is_structured()) {
        for (auto& item : document) {
            wipe(item);
        }
    }
}

// Keeps the number as found even when the word table does not know it: the name is then "not set"
// for 0 and "unknown" for another code, and a protocol's Redfish name is null.
json coded(WordKind kind, int code) {
    const Word* w = entry_of(kind, code);
    const char* name = word_of(kind, code);
    json value = {{"code", code}, {"name", name != nullptr ? name : code == 0 ? "not set" : "unknown"}};
    if (kind != WordKind::access) {  // the protocols have Redfish names, access has none
        value["redfish"] = w != nullptr ? json(w->redfish) : json(nullptr);
    }
    return value;
}

// What the NOTE column and show say about a user's records.
std::string note_of(const SNMPUserRecord& r) {
    // The tests go from the special case to the general one. A disabled user waiting for an apply
    // is also marked inconsistent, so it must be tested before the plain inconsistent case or it
    // would get the vaguer text.
    std::string note;
    if (has(r, SNMP_USER_FOREIGN)) {
        note = has(r, SNMP_USER_DROPPED_AT_APPLY) ? "foreign: only in the agent's store; the next apply drops it"
                                                  : "foreign: only in the agent's store";
    } else if (has(r, SNMP_USER_DISABLED) && has(r, SNMP_USER_INCONSISTENT) && has(r, SNMP_USER_HAS_ACCESS)) {
        note = "disabled: the agent refuses it after the next apply";
    } else if (has(r, SNMP_USER_INCONSISTENT)) {
        note = !has(r, SNMP_USER_HAS_ACCESS) && !has(r, SNMP_USER_HAS_SETTINGS)
                   ? "deleted, its createUser line kept (del erases it)"
                   : "the files disagree about this user";
    }
    // Stands outside the chain because a clear password can go with each of the cases above; "; "
    // then joins the two remarks.
    if (has(r, SNMP_USER_CLEAR_PASSWORD)) {
        note += note.empty() ? "" : "; ";
        note += "password in clear (rekey)";
    }
    return note;
}

// Without a settings section the status is not consulted and a dash is shown. A status that has no
// word is shown with its number, so it can still be looked up.
std::string shown_status(const SNMPUserRecord& r) {
    return has(r, SNMP_USER_HAS_SETTINGS) ? (status_word(r.status) ? status_word(r.status)
                                                                     : "unknown (" + std::to_string(r.status) + ")")
                                          : "-";
}

}  // namespace

namespace {

// The library's error of the command's failure, for its JSON document.
SNMPUsersError failure_code = SNMPUSERS_ERROR_NONE;
// Set once emit() has written a document, so that emit_failure() does not add a second one when a
// command prints its result and still returns a nonzero status.
bool document_written = false;

// The names of the library's error codes, as the header spells them.
const char* error_name(SNMPUsersError code) {
    // Indexed by the code's number, so the order must stay that of the library's enum. A code past
    // the end gives "UNKNOWN" until it is added here.
    static const char* const names[] = {"NONE",         "INVALID_ARGUMENT",    "NO_SUCH_USER", "CASE_CONFLICT",
                                        "NEEDS_PASSWORD", "BUSY",              "IO",           "AGENT",
                                        "PLATFORM",     "TOO_SMALL",           "APPLY_NOT_CONFIRMED",
                                        "EXISTS",       "AGENT_NOT_RUNNING"};
    // As size_t a negative code becomes a huge number, so the single comparison below covers both
    // ends.
    const auto i = static_cast<size_t>(code);
    return i < std::size(names) ? names[i] : "UNKNOWN";
}

// A failure the tool found itself (no library call failed): its code by
// the exit status.
SNMPUsersError code_of_exit(int exit_status) {
    // Only statuses that stand for a single library error are turned back. exit_failed covers
    // several, so it gives NONE, which emit_failure() writes as a null number.
    switch (exit_status) {
    case exit_usage:
        return SNMPUSERS_ERROR_INVALID_ARGUMENT;
    case exit_no_such_user:
        return SNMPUSERS_ERROR_NO_SUCH_USER;
    case exit_busy:
        return SNMPUSERS_ERROR_BUSY;
    case exit_exists:
        return SNMPUSERS_ERROR_EXISTS;
    default:
        return SNMPUSERS_ERROR_NONE;
    }
}

// Lets the JSON library judge: dump() with its default error handler throws on invalid UTF-8. The
// answer therefore agrees with what emit() will replace.
bool is_utf8(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

}  // namespace

// The numbers are typed out, so a change to an exit_ constant has to be made here too. main puts
// this text at the end of its help footer.
const char* const exit_status_table =
    "Exit status, the same for every command:\n"
    "  0   done, and in force in the running agent (or nothing to do)\n"
    "  1   the operation failed\n"
    "  2   bad usage, or input refused\n"
    "  3   no such user\n"
    "  4   busy: another change held the library's lock too long\n"
    "  5   saved, but not in force: the agent is not running, or did not confirm\n"
    "      the change (the message says which, and what to run)\n"
    "  9   the user exists\n"
    "  10  not permitted: the command needs root\n"
    "'agent status' exits 0 when the agent runs, 3 when it does not, 4 when it\n"
    "cannot tell (the LSB codes); 'check' 0 when the password is the user's, 1\n"
    "when it is not.";

// Several errors share a status: an agent that is not running and an apply that was not confirmed
// both mean saved but not in force. Codes not listed, such as TOO_SMALL, become exit_failed.
int exit_status_of(SNMPUsersError code) {
    switch (code) {
    case SNMPUSERS_ERROR_NONE:
        return exit_ok;
    case SNMPUSERS_ERROR_INVALID_ARGUMENT:
        return exit_usage;
    case SNMPUSERS_ERROR_NO_SUCH_USER:
        return exit_no_such_user;
    case SNMPUSERS_ERROR_BUSY:
        return exit_busy;
    case SNMPUSERS_ERROR_AGENT_NOT_RUNNING:
    case SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED:
        return exit_not_in_force;
    case SNMPUSERS_ERROR_EXISTS:
        return exit_exists;
    default:
        return exit_failed;
    }
}

// Call it right after the library call that failed, before another call can change the last error.
// The code is kept in failure_code, where emit_failure() finds it.
int exit_after_failure() {
    failure_code = SNMPUsersLastError();
    return exit_status_of(failure_code);
}

// Two names that differ only in invalid bytes can look the same once those are replaced, so the
// exact bytes are added in hex: 61 ff gives "0x61ff". A name in valid UTF-8 gets no hex key.
void put_name(json& object, const char* key, const char* hex_key, const std::string& name) {
    object[key] = name;  // dumped with U+FFFD for what is not UTF-8
    if (!is_utf8(name)) {
        static const char digits[] = "0123456789abcdef";
        std::string hex = "0x";
        for (unsigned char c : name) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        object[hex_key] = hex;
    }
}

// Doubling the backslash keeps the result unambiguous: a line feed becomes \x0a, while a name with
// those four characters typed out becomes \\x0a. Bytes from 0x80 up are escaped one by one, so the
// result is plain ASCII.
std::string printable(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned because the byte is used as an index: 0xc3 gives digits 12 and 3, so "c3", while a
    // negative char would index before the table.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

namespace {

// The message of the last fail(): the reason an audit line of a refusal gives.
std::string last_failure;

// Standard output is flushed first because the two streams are buffered apart, and earlier output
// should appear before the message. An empty context drops its colon too.
void print_line(const std::string& context, const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "snmpusers: %s%s%s\n", context.c_str(), context.empty() ? "" : ": ", message.c_str());
}

}  // namespace

// Keeps the message, without its context, for audit_refusal() and emit_failure(), so it has to be
// called before them. A later call replaces the message.
void fail(const std::string& context, const std::string& message) {
    print_line(context, message);
    last_failure = message;
}

// Leaves last_failure alone, so a warning does not take the place of a failure's reason.
void warn(const std::string& context, const std::string& message) { print_line(context, "warning: " + message); }

// Needs fail() to have run first, since the reason field is its message. The user is left out when
// the refusal came before a name was known; a name of 70 bytes is logged as its first 64 and
// "...".
void audit_refusal(const std::string& command, const std::string& name, int exit_status) {
    using snmpusers::audit_fields::append_field;
    std::string line = "snmpusers:";
    append_field(line, "operation", "snmpusers-" + command);
    if (!name.empty()) {
        append_field(line, "user", name.size() > shown_name_bytes ? name.substr(0, shown_name_bytes) + "..." : name);
    }
    append_field(line, "result", "failed");
    append_field(line, "exit", std::to_string(exit_status));
    append_field(line, "reason", last_failure);
    append_field(line, "pid", std::to_string(::getpid()));
    append_field(line, "uid", std::to_string(::getuid()));
    // The effective id is added only where it differs from the real one, and so tells something
    // new.
    if (::geteuid() != ::getuid()) {
        append_field(line, "euid", std::to_string(::geteuid()));
    }
    ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", line.c_str());
}

void show_library_lines() {
    SNMPUsersSetDiagnosticHandler(
        [](const char*, const char* line, void*) {
            // Flushing standard output before the line and standard error after it keeps the
            // library's lines in order with the tool's own.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", line);
            std::fflush(stderr);
        },
        nullptr);
}

// While this object lives, descriptor 1 leads to standard error, so whatever writes there, a child
// process included, stays out of the JSON document. emit() reaches the real output through
// json_output.
LibraryLinesToStderr::LibraryLinesToStderr() {
    // Text still buffered belongs to the old output and has to leave before the descriptor is
    // switched.
    std::fflush(stdout);
    // The copy gets number 3 or higher, away from the standard descriptors, and is closed on exec
    // so that a started program does not inherit it.
    json_output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// Flushes before switching back, since text buffered meanwhile was bound for standard error.
LibraryLinesToStderr::~LibraryLinesToStderr() {
    std::fflush(stdout);
    if (json_output >= 0) {
        ::dup2(json_output, STDOUT_FILENO);
        ::close(json_output);
        // From here on emit() writes to descriptor 1 again.
        json_output = -1;
    }
}

// Adds the schema version to the content's keys and writes one indented document. The result is an
// exit status, so a command can return it directly.
int emit(json content, bool secret) {
    json document = {{"schema_version", json_schema_version}};
    for (auto& [key, value] : content.items()) {
        // Moving hands over the strings' storage and leaves nulls behind, so long values are not
        // copied.
        document[key] = std::move(value);
    }
    if (secret) {
        wipe(content);
    }
    // The replace handler puts U+FFFD where a name is not UTF-8; the default handler would throw
    // here and no document would be written.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    std::fflush(stdout);
    bool written = write_all(json_output >= 0 ? json_output : STDOUT_FILENO, text);
    // Text and document are cleared before the result of the write is examined, so a failed write
    // does not leave them behind.
    if (secret) {
        explicit_bzero(text.data(), text.size());
        wipe(document);
    }
    if (!written) {
        fail("", std::string("cannot write the JSON document: ") + std::strerror(errno));
        return exit_failed;
    }
    document_written = true;
    return exit_ok;
}

// main calls this after each JSON command whatever its status, so it returns at once on success or
// when a document is already out.
void emit_failure(int exit_status) {
    if (document_written || exit_status == exit_ok) {
        return;
    }
    // The library's code comes first because it says more than the status: several errors end as
    // exit_failed. The status is used only when no library failure was recorded.
    const SNMPUsersError code = failure_code != SNMPUSERS_ERROR_NONE ? failure_code : code_of_exit(exit_status);
    // Missing root rights have no library code, so that name is chosen by the exit status and the
    // number stays null.
    json error = {{"name", exit_status == exit_not_permitted ? "NOT_PERMITTED" : error_name(code)},
                  {"number", code != SNMPUSERS_ERROR_NONE ? json(static_cast<int>(code)) : json(nullptr)},
                  {"text", last_failure},
                  {"exit_status", exit_status}};
    emit({{"error", std::move(error)}});
}

std::string name_of(const SNMPUserRecord& r) { return std::string(r.name, strnlen(r.name, sizeof r.name)); }

// With a mask of several bits, one set bit is enough for true.
bool has(const SNMPUserRecord& r, uint32_t flag) { return (r.flags & flag) != 0; }

// A name the library already escaped is shown as it is; a second pass would double its backslashes
// and turn \x0a into \\x0a.
std::string shown_name(const SNMPUserRecord& r) {
    return has(r, SNMP_USER_NAME_ESCAPED) ? name_of(r) : printable(name_of(r));
}

// Takes the name as the record holds it, not as shown_name() prints it, because dump() does its
// own escaping. name_escaped tells a reader that the library had already rewritten it.
json user_json(const SNMPUserRecord& r) {
    json user = json::object();
    put_name(user, "name", "name_hex", name_of(r));
    // The status code is given even without a settings section, where the table shows a dash;
    // records.settings tells the two cases apart.
    json rest = {{"status", {{"code", r.status}, {"name", status_word(r.status) ? status_word(r.status) : "unknown"}}},
            {"access", coded(WordKind::access, r.access)},
            {"auth", coded(WordKind::auth, r.auth)},
            {"priv", coded(WordKind::priv, r.priv)},
            {"consistent", !has(r, SNMP_USER_INCONSISTENT)},
            {"foreign", has(r, SNMP_USER_FOREIGN)},
            {"disabled", has(r, SNMP_USER_DISABLED)},
            {"dropped_at_apply", has(r, SNMP_USER_DROPPED_AT_APPLY)},
            {"name_cut", has(r, SNMP_USER_NAME_CUT)},
            {"name_escaped", has(r, SNMP_USER_NAME_ESCAPED)},
            {"records",
             {{"directive", has(r, SNMP_USER_HAS_DIRECTIVE)},
              {"access_line", has(r, SNMP_USER_HAS_ACCESS)},
              {"store", has(r, SNMP_USER_IN_STORE)},
              {"settings", has(r, SNMP_USER_HAS_SETTINGS)}}},
            {"clear_password", has(r, SNMP_USER_CLEAR_PASSWORD)}};
    for (auto& [key, value] : rest.items()) {
        user[key] = std::move(value);
    }
    return user;
}

void print_user(const SNMPUserRecord& r) {
    std::printf("user    %s\n", shown_name(r).c_str());
    std::printf("status  %s\n", shown_status(r).c_str());
    std::printf("access  %s\n", shown_code(WordKind::access, r.access).c_str());
    std::printf("auth    %s\n", shown_code(WordKind::auth, r.auth).c_str());
    std::printf("priv    %s\n", shown_code(WordKind::priv, r.priv).c_str());
    // The note is the one line that may be missing; the five above it are printed for each user.
    if (std::string note = note_of(r); !note.empty()) {
        std::printf("note    %s\n", note.c_str());
    }
}

// Goes through the users twice, because the header already needs the width of the widest cell.
void print_user_table(const std::vector<SNMPUserRecord>& users) {
    if (users.empty()) {
        std::printf("no users\n");
        return;
    }
    // The columns are as wide as their widest cell (SHA-512 and AES-256
    // widen the protocols').
    size_t name_width = 4, auth_width = 4, priv_width = 4;
    for (const auto& u : users) {
        name_width = std::max(name_width, shown_name(u).size());
        auth_width = std::max(auth_width, shown_code(WordKind::auth, u.auth).size());
        priv_width = std::max(priv_width, shown_code(WordKind::priv, u.priv).size());
    }
    // A * width in printf takes an int, hence the casts from size_t.
    const int w = static_cast<int>(name_width), aw = static_cast<int>(auth_width),
              pw = static_cast<int>(priv_width);
    // STATUS and ACCESS have fixed widths of 8 and 10. A longer cell is not cut; it pushes the
    // rest of its row to the right.
    std::printf("%-*s  %-8s  %-10s  %-*s  %-*s  %s\n", w, "USER", "STATUS", "ACCESS", aw, "AUTH", pw, "PRIV",
                "NOTE");
    for (const auto& u : users) {
        char row[512];
        std::snprintf(row, sizeof row, "%-*s  %-8s  %-10s  %-*s  %-*s  %s", w, shown_name(u).c_str(),
                      shown_status(u).c_str(), shown_code(WordKind::access, u.access).c_str(), aw,
                      shown_code(WordKind::auth, u.auth).c_str(), pw, shown_code(WordKind::priv, u.priv).c_str(),
                      note_of(u).c_str());
        std::string line = row;
        // Removes the padding left at the end when there is no note. For a row of spaces alone
        // npos + 1 wraps to 0, which would erase the whole line.
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace snmpusers_tool
