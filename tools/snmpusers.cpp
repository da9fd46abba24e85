// SPDX-License-Identifier: Apache-2.0
// snmpusers: the SNMPv3 users of the controller's SNMP agent from a shell.
// A front end over the library's C ABI: every change is made by the library,
// and everything it prints is left as it is.
#include <snmpusers.h>
#include <string.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "password_input.hpp"

namespace {

using snmpusers_tool::PasswordReader;
using snmpusers_tool::PasswordStatus;
using snmpusers_tool::Secret;

// Fields stay in the order they are written in, the order the schema lists them.
using json = nlohmann::ordered_json;

// The exit table (see --help); "agent status" uses the LSB status codes.
constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
// This number and the next also come out of "agent status" with another meaning: there 3 is a
// stopped agent and 4 a state that cannot be told, returned as plain numbers by
// run_agent_status().
constexpr int exit_no_such_user = 3;
constexpr int exit_busy = 4;

// The version of the JSON documents: it only grows, and only new fields are
// ever added under the same version.
constexpr int json_schema_version = 1;

constexpr const char* settings_path = "/conf/snmpcfg.conf";
// Goes to standard error, so that standard output keeps to what the command did. It carries its
// own newline because fputs adds none.
constexpr const char* apply_reminder = "not applied to the agent yet: snmpusers agent apply\n";

// The exit status for a call of the library that failed, from its error code.
int exit_after_failure() {
    // The library keeps the code of its last error, so this has to run before another library call
    // can replace it. Codes without a status of their own, an existing user or a stopped agent
    // among them, end as 1.
    switch (SNMPUsersLastError()) {
    case SNMPUSERS_ERROR_NO_SUCH_USER:
        return exit_no_such_user;
    case SNMPUSERS_ERROR_BUSY:
        return exit_busy;
    default:
        return exit_failed;
    }
}

// ---- Text -----------------------------------------------------------------

// Operator-given or file text made safe for a terminal: non-printing bytes
// as \xNN.
std::string printable(std::string_view text) {
    // The backslash is doubled so that the result is unambiguous: a newline byte comes out as
    // \x0a, while the four typed characters \x0a come out as \\x0a. Bytes from 0x80 up are escaped
    // one by one, so the two bytes c3 a9 of a UTF-8 letter become \xc3\xa9.
    static const char digits[] = "0123456789abcdef";
    std::string out;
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

// One line on stderr: "snmpusers: <context>: <message>".
void fail(const std::string& context, const std::string& message) {
    // What was printed so far goes out first, so the error line follows it when both streams end
    // in one place.
    std::fflush(stdout);
    std::fprintf(stderr, "snmpusers: %s%s%s\n", context.c_str(), context.empty() ? "" : ": ",
                 message.c_str());
}

// Compares two words without regard to case, for option values such as SHA256 or hmac_md5. Equal
// lengths are checked first, so the loop may index both views with one counter.
bool equals_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower takes an unsigned char value or EOF, and a plain char above
        // 0x7f may be negative.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// ---- Codes ----------------------------------------------------------------

struct Word {
    const char* option;   // as given on the command line
    int code;             // public code
    const char* shown;    // as printed
    const char* redfish;  // Redfish's name for the protocol, in the JSON documents
};

// No Redfish names here. coded() looks at the first row's redfish field and leaves the field out
// of the document when it is null, so the rows of one table must agree on having it.
constexpr Word access_words[] = {{"ro", SNMP_ACCESS_READ_ONLY, "read-only", nullptr},
                                 {"rw", SNMP_ACCESS_READ_WRITE, "read-write", nullptr}};
// Our words first (they are what show and list print), then the Redfish
// names (AuthenticationProtocol, EncryptionProtocol), matched ignoring case.
constexpr Word auth_words[] = {
    {"sha", SNMP_AUTH_SHA, "SHA", "HMAC_SHA96"},
    {"md5", SNMP_AUTH_MD5, "MD5", "HMAC_MD5"},
    {"none", SNMP_AUTH_NONE, "none", "None"},
    {"sha224", SNMP_AUTH_SHA224, "SHA-224", "HMAC128_SHA224"},
    {"sha256", SNMP_AUTH_SHA256, "SHA-256", "HMAC192_SHA256"},
    {"sha384", SNMP_AUTH_SHA384, "SHA-384", "HMAC256_SHA384"},
    {"sha512", SNMP_AUTH_SHA512, "SHA-512", "HMAC384_SHA512"},
    {"HMAC_SHA96", SNMP_AUTH_SHA, "SHA", "HMAC_SHA96"},
    {"HMAC_MD5", SNMP_AUTH_MD5, "MD5", "HMAC_MD5"},
    {"HMAC128_SHA224", SNMP_AUTH_SHA224, "SHA-224", "HMAC128_SHA224"},
    {"HMAC192_SHA256", SNMP_AUTH_SHA256, "SHA-256", "HMAC192_SHA256"},
    {"HMAC256_SHA384", SNMP_AUTH_SHA384, "SHA-384", "HMAC256_SHA384"},
    {"HMAC384_SHA512", SNMP_AUTH_SHA512, "SHA-512", "HMAC384_SHA512"}};
// A protocol under both its names needs two rows with the same code, shown word and Redfish name.
// "none" needs one, as the match ignores case and takes "None" with it.
constexpr Word priv_words[] = {
    {"aes", SNMP_PRIV_AES, "AES", "CFB128_AES128"},
    {"des", SNMP_PRIV_DES, "DES", "CBC_DES"},
    {"none", SNMP_PRIV_NONE, "none", "None"},
    {"aes192", SNMP_PRIV_AES192, "AES-192", "CFB128_AES192"},
    {"aes256", SNMP_PRIV_AES256, "AES-256", "CFB128_AES256"},
    {"CBC_DES", SNMP_PRIV_DES, "DES", "CBC_DES"},
    {"CFB128_AES128", SNMP_PRIV_AES, "AES", "CFB128_AES128"},
    {"CFB128_AES192", SNMP_PRIV_AES192, "AES-192", "CFB128_AES192"},
    {"CFB128_AES256", SNMP_PRIV_AES256, "AES-256", "CFB128_AES256"}};
// Kept by hand beside the tables: a word added to auth_words or priv_words has to be added here
// and in the help texts as well. parse() prints these when the value is missing, protocols_of()
// when it is not a known word.
constexpr const char* auth_choices = "sha, sha224, sha256, sha384, sha512, md5 or none (or a Redfish name)";
constexpr const char* priv_choices = "aes, aes192, aes256, des or none (or a Redfish name)";


// Option word to public code. N is taken from the array, so a table can grow without a count to
// keep. An empty result means that no row matches; an empty value, as from "--auth=", ends there
// too.
template <size_t N>
std::optional<int> code_of(const Word (&words)[N], std::string_view option) {
    for (const auto& w : words) {
        if (equals_folded(option, w.option)) {
            return w.code;
        }
    }
    return std::nullopt;
}

// The way back, from a code to its row. Several rows can hold one code; the first wins, so the
// order of a table decides. The pointer is to a constant table and stays valid for the whole run.
template <size_t N>
const Word* entry_of(const Word (&words)[N], int code) {
    for (const auto& w : words) {
        if (w.code == code) {
            return &w;
        }
    }
    return nullptr;
}

// A null result means the code has no word. It must not reach a string or printf: shown_code()
// turns it into text, and run_passwd() and run_change() test the protocols for it before they call
// describe().
template <size_t N>
const char* word_of(const Word (&words)[N], int code) {
    const Word* w = entry_of(words, code);
    return w != nullptr ? w->shown : nullptr;
}

const char* status_word(int code) {
    return code == SNMP_STATUS_ENABLED ? "enabled" : code == SNMP_STATUS_DISABLED ? "disabled" : nullptr;
}
// No access is a state a user can be in but no value --access accepts, so it is answered here and
// kept out of access_words; otherwise code_of() would let an operator ask for it.
const char* access_word(int code) { return code == SNMP_ACCESS_NONE ? "none" : word_of(access_words, code); }
const char* auth_word(int code) { return word_of(auth_words, code); }
const char* priv_word(int code) { return word_of(priv_words, code); }

// Text for a code from the files, which may be outside the tables. The word comes first, so 0
// reads "not set (0)" only where the word function has nothing for it; a 99 without a word reads
// "unknown (99)".
std::string shown_code(const char* (*word)(int), int code) {
    if (const char* w = word(code)) {
        return w;
    }
    return code == 0 ? "not set (0)" : "unknown (" + std::to_string(code) + ")";
}

// ---- Help -----------------------------------------------------------------

constexpr const char* top_help =
    "usage: snmpusers COMMAND [ARGUMENTS]\n"
    "       snmpusers --version\n"
    "\n"
    "Adds, changes, deletes and shows the SNMPv3 users of the controller's SNMP agent,\n"
    "controls the agent and shows the controller's own SNMP configuration.\n"
    "\n"
    "commands:\n"
    "  add NAME --access ro|rw --auth AUTH --priv PRIV [--priv-password] [--replace]\n"
    "                     add a user (password from stdin); --replace one that exists\n"
    "  passwd NAME        give a user a new password (from stdin), keeping its settings\n"
    "  change NAME [--access ro|rw] [--auth AUTH] [--priv PRIV]\n"
    "                     change what is given, keeping the keys and the rest\n"
    "  del NAME [--purge] delete a user; --purge erases it completely\n"
    "  disable NAME, enable NAME\n"
    "                     refuse a user, keeping its keys; let it in again\n"
    "  show NAME [--json] a user's settings\n"
    "  list [--json]      every user the agent's files and the settings file hold\n"
    "  agent start|stop|reload|restart|status\n"
    "                     control the SNMP agent, or ask whether it runs\n"
    "  controller-config [--show-secrets] [--json]\n"
    "                     the controller's own SNMP configuration, over IPMI\n"
    "  help [COMMAND]     this text, or a command's\n"
    "\n"
    "AUTH: sha, sha224, sha256, sha384, sha512, md5 or none; PRIV: aes, aes192, aes256,\n"
    "des or none; the Redfish names (HMAC384_SHA512, CFB128_AES256, ...) are taken too.\n"
    "\n"
    "The agent takes add, passwd, change and del up when it reloads: run\n"
    "'snmpusers agent reload' after them, before any stop or restart of the agent\n"
    "(a stop or restart without a reload first loses the change).\n"
    "\n"
    "--json prints one JSON document on standard output (the library's own lines\n"
    "go to standard error meanwhile); its schema is in docs/snmpusers-tool.md.\n"
    "\n"
    "'snmpusers COMMAND --help' describes a command.\n"
    "Exit status: 0 done, 1 the operation failed, 2 bad usage, 3 no such user,\n"
    "4 busy (another change held the library's lock too long). 'agent status'\n"
    "exits 0 when the agent runs, 3 when it does not, 4 when it cannot tell.\n";

// ---- Command line -----------------------------------------------------------

struct Parsed {
    // Arguments in the order given, without the options and without "--". When parse() returns a
    // value there are exactly as many as the command's positional says, which is why the run
    // functions take positional[0] without a test.
    std::vector<std::string> positional;
    // Empty means not given, which run_change() reads as keep what the user has. The text is
    // unchecked here; protocols_of() looks it up in the tables.
    std::optional<std::string> access, auth, priv;
    bool purge = false;
    bool show_secrets = false;
    bool replace = false;
    bool json = false;
    bool priv_password = false;
    bool no_apply = false;
};

// none makes the three options unknown to the command, required asks for all of them, optional for
// at least one.
enum class ProtocolOptions { none, required, optional };

// A row of the commands table tells parse() what to accept and main() what to run; the run
// functions get finished arguments. The defaults of the last two fields let a row end after json.
struct Command {
    const char* name;
    const char* help;
    int (*run)(const Parsed&);    // null for "help", which main answers
    size_t positional;            // exactly this many
    const char* positional_what;  // for "missing ..."
    ProtocolOptions protocols;    // takes --access, --auth, --priv
    bool purge;                   // takes --purge
    bool show_secrets;            // takes --show-secrets
    bool replace;                 // takes --replace
    bool json;                    // takes --json
    bool priv_password = false;   // takes --priv-password
    bool applies = false;         // applies its change to the agent; takes --no-apply
};

// The option part of an argument, without a value after '=' (which may be
// something the operator did not mean to show).
std::string option_name(std::string_view arg) {
    // Without '=' find gives npos and substr takes the whole argument. "--password=abc" gives
    // "--password", so the value is not shown.
    std::string_view name = arg.substr(0, arg.find('='));
    if (name.size() > 40) {
        return printable(name.substr(0, 40)) + "...";
    }
    return printable(name);
}

// The flag options of a command: name, whether it takes it, where it goes.
bool take_flag(const Command& command, std::string_view arg, Parsed& parsed) {
    // The table is built for each call, because its slots point into this caller's Parsed. A flag
    // the command does not take is skipped like an unknown one, and parse() then reports it as an
    // unknown option.
    const struct {
        const char* name;
        bool taken;
        bool* slot;
    } flags[] = {{"--purge", command.purge, &parsed.purge},
                 {"--show-secrets", command.show_secrets, &parsed.show_secrets},
                 {"--replace", command.replace, &parsed.replace},
                 {"--json", command.json, &parsed.json},
                 {"--priv-password", command.priv_password, &parsed.priv_password},
                 {"--no-apply", command.applies, &parsed.no_apply}};
    for (const auto& f : flags) {
        // The whole argument has to match: "--json=yes" is not --json and ends as an unknown
        // option.
        if (f.taken && arg == f.name) {
            *f.slot = true;
            return true;
        }
    }
    return false;
}

// Parses argv[first..]; on a usage error prints it and returns nullopt.
std::optional<Parsed> parse(const Command& command, int argc, char** argv, int first) {
    Parsed parsed;
    const std::string context = command.name;
    const bool protocols = command.protocols != ProtocolOptions::none;
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" and an empty argument count as positional, as does anything after "--", so a
        // user whose name starts with a dash can be given: "show -- -x".
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (take_flag(command, arg, parsed)) {
            continue;
        }
        std::string_view name = arg.substr(0, arg.find('='));
        std::optional<std::string>* slot = nullptr;
        const char* choices = nullptr;
        if (protocols && name == "--access") {
            slot = &parsed.access;
            choices = "ro or rw";
        } else if (protocols && name == "--auth") {
            slot = &parsed.auth;
            choices = auth_choices;
        } else if (protocols && name == "--priv") {
            slot = &parsed.priv;
            choices = priv_choices;
        } else {
            std::string hint;
            // The name before '=' decides, so "--password=x" gets the hint, while a value that
            // happens to hold "pass" does not cause it. --priv-password lands here too when the
            // command does not take it.
            if (name.find("pass") != std::string_view::npos || name == "-p") {
                hint = " (a password is read from standard input, never from the command line)";
            }
            fail(context, "unknown option " + option_name(arg) + hint);
            return std::nullopt;
        }
        if (slot->has_value()) {
            fail(context, std::string(name) + " given twice");
            return std::nullopt;
        }
        // The value follows '=' or is the next argument. For "--auth=sha" name has 6 of 10
        // characters and the value starts at index 7. In the second form the next argument is
        // taken whatever it starts with, so "--auth --priv" gives the value "--priv", which
        // protocols_of() then refuses.
        if (name.size() < arg.size()) {
            *slot = std::string(arg.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            *slot = argv[++i];
        } else {
            fail(context, std::string(name) + " needs a value: " + choices);
            return std::nullopt;
        }
    }
    if (parsed.positional.size() < command.positional) {
        fail(context, std::string("missing ") + command.positional_what);
        return std::nullopt;
    }
    if (parsed.positional.size() > command.positional) {
        // Not shown: a stray word may be a password typed on the command line.
        std::string expected = command.positional == 0 ? "no arguments" : command.positional_what;
        const std::string_view name = command.name;
        fail(context, "too many arguments (expected " + expected + ")" +
                          (name == "add" || name == "passwd" ? "; the password is read from standard input"
                                                             : ""));
        return std::nullopt;
    }
    const std::pair<const char*, const std::optional<std::string>*> options[] = {
        {"--access", &parsed.access}, {"--auth", &parsed.auth}, {"--priv", &parsed.priv}};
    if (command.protocols == ProtocolOptions::required) {
        for (const auto& [name, value] : options) {
            if (!value->has_value()) {
                fail(context, std::string("missing ") + name);
                return std::nullopt;
            }
        }
    }
    // Without this a bare "change NAME" would go through with the user's own settings and report a
    // change.
    if (command.protocols == ProtocolOptions::optional &&
        std::none_of(std::begin(options), std::end(options), [](const auto& o) { return o.second->has_value(); })) {
        fail(context, "nothing to change (give --access, --auth or --priv)");
        return std::nullopt;
    }
    return parsed;
}

// Looked for before parse(), so "add --help" works although NAME and the required options are
// missing. After "--" the word --help is an ordinary argument. The scan knows nothing of option
// values: "--auth -h" asks for help too.
bool wants_help(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--") {
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            return true;
        }
    }
    return false;
}

// ---- JSON documents -----------------------------------------------------------

// With --json standard output holds only the document: the library's own
// lines (printed on its standard output) go to standard error while the tool
// runs, and the document is written to the real standard output at the end.
int json_output = -1;

// For the run of a command with --json: the library's standard output is
// standard error, and the document goes to json_output.
class LibraryLinesToStderr {
public:
    LibraryLinesToStderr() {
        // Lines still in the buffer belong to the real standard output and have to leave before
        // the descriptor changes under them.
        std::fflush(stdout);
        // The copy gets a number of 3 or more, out of the way of the standard streams, and is
        // closed on exec, so a program started meanwhile does not inherit it.
        json_output = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // main() holds the object in an optional that outlives the run of the command, so the document
    // is written while json_output is still open.
    ~LibraryLinesToStderr() {
        // Library lines still buffered go to standard error here; after the dup2 they would land
        // behind the document.
        std::fflush(stdout);
        if (json_output >= 0) {
            ::dup2(json_output, STDOUT_FILENO);
            ::close(json_output);
            // emit() takes standard output again when this is negative.
            json_output = -1;
        }
    }
    LibraryLinesToStderr(const LibraryLinesToStderr&) = delete;
    LibraryLinesToStderr& operator=(const LibraryLinesToStderr&) = delete;
};

bool write_all(int fd, std::string_view text) {
    // write may take part of the text: of 5000 bytes with 4096 written, 904 stay for the next
    // round. A call interrupted before it wrote anything is repeated. On false errno holds the
    // reason, except for a write of zero bytes, which sets none.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Clears every string of a document that held secrets, and the document.
void wipe(json& document) {
    if (document.is_string()) {
        // get_ref gives the string inside the document; a copy would be cleared in its place and
        // leave the secret.
        auto& text = document.get_ref<std::string&>();
        explicit_bzero(text.data(), text.size());
    } else if (document.is_structured()) {
        // Walks objects and arrays down to their strings. Keys are not cleared, and numbers,
        // booleans and null stay as they are.
        for (auto& item : document) {
            wipe(item);
        }
    }
}

// Writes the document with its schema version. Bytes that are not UTF-8
// become U+FFFD.
int emit(json content, bool secret = false) {
    // json keeps insertion order, so schema_version is written first and stands at the top.
    // content has to be an object; its members follow in their order.
    json document = {{"schema_version", json_schema_version}};
    for (auto& [key, value] : content.items()) {
        // Moved, not copied: a string keeps its one buffer, so there is one less copy for wipe()
        // to find.
        document[key] = std::move(value);
    }
    if (secret) {
        wipe(content);
    }
    // Indented by two, with UTF-8 left as it is. Without the replace handler dump() throws on a
    // name with other bytes.
    std::string text = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    // The document is written past stdio, so what stdio holds has to go first. This also keeps the
    // text, secrets included, out of its buffer.
    std::fflush(stdout);
    bool written = write_all(json_output >= 0 ? json_output : STDOUT_FILENO, text);
    if (secret) {
        explicit_bzero(text.data(), text.size());
        wipe(document);
    }
    if (!written) {
        fail("", std::string("cannot write the JSON document: ") + std::strerror(errno));
        return exit_failed;
    }
    return exit_ok;
}

template <size_t N>
json coded(const Word (&words)[N], int code) {
    // Code and words together, so a reader of the document can tell a code the table does not
    // know. A protocol code without a row, say 99, gets the name "unknown" and a null redfish;
    // code 0 without a row is "not set".
    const Word* w = entry_of(words, code);
    json value = {{"code", code}, {"name", w != nullptr ? w->shown : code == 0 ? "not set" : "unknown"}};
    if (words[0].redfish != nullptr) {  // the protocols have Redfish names, access has none
        value["redfish"] = w != nullptr ? json(w->redfish) : json(nullptr);
    }
    return value;
}

// ---- The users as the library lists them ------------------------------------

using Users = std::vector<SNMPUserRecord>;

// strnlen bounds the read to the field, so a name that fills it without a zero byte is still read
// right.
std::string name_of(const SNMPUserRecord& r) { return std::string(r.name, strnlen(r.name, sizeof r.name)); }
// True when at least one bit of flag is set; the callers pass one flag at a time.
bool has(const SNMPUserRecord& r, uint32_t flag) { return (r.flags & flag) != 0; }
// The name as it is shown: a name the library gives escaped stays so.
std::string shown_name(const SNMPUserRecord& r) {
    return has(r, SNMP_USER_NAME_ESCAPED) ? name_of(r) : printable(name_of(r));
}

// Every user, or nothing (with the line of the failure) when the library
// cannot list them; `status` then holds the exit status.
std::optional<Users> all_users(const char* context, int& status) {
    // The list can grow between the count and the fetch. With 5 users the buffer has 13 places; if
    // more than 8 were added meanwhile, the library reports TOO_SMALL and both calls are made
    // again, in three rounds at most. Another error ends the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
        uint32_t count = 0;
        std::fflush(stdout);
        if (SNMPListUsers(nullptr, 0, &count) == 0) {
            Users users(count + 8);  // room for users added meanwhile
            if (SNMPListUsers(users.data(), static_cast<uint32_t>(users.size()), &count) == 0) {
                users.resize(count);
                return users;
            }
        }
        if (SNMPUsersLastError() != SNMPUSERS_ERROR_TOO_SMALL) {
            break;
        }
    }
    status = exit_after_failure();
    fail(context, "cannot list the users");
    return std::nullopt;
}

// The user with exactly this name, as the agent keeps names apart by case.
const SNMPUserRecord* find_user(const Users& users, const std::string& name) {
    for (const auto& u : users) {
        // A cut or escaped name field is not the name itself, so it could match a text the
        // operator typed for another user. Such users are shown by list but not found here.
        if (!has(u, SNMP_USER_NAME_CUT) && !has(u, SNMP_USER_NAME_ESCAPED) && name_of(u) == name) {
            return &u;
        }
    }
    return nullptr;
}

json user_json(const SNMPUserRecord& r) {
    // The name goes in as raw bytes, unlike in the text form, and is not escaped; emit() takes
    // care of bytes that are not UTF-8. The flags are given one by one, so a program can judge the
    // user's state without the sentence note_of() makes of them.
    return {{"name", name_of(r)},
            {"status", {{"code", r.status}, {"name", status_word(r.status) ? status_word(r.status) : "unknown"}}},
            {"access", coded(access_words, r.access)},
            {"auth", coded(auth_words, r.auth)},
            {"priv", coded(priv_words, r.priv)},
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
              {"settings", has(r, SNMP_USER_HAS_SETTINGS)}}}};
}

// What the NOTE column and show say about a user's records.
std::string note_of(const SNMPUserRecord& r) {
    // The order of the tests matters, as one user can carry several flags. Foreign comes first; a
    // disabled user whose files disagree is explained by the pending apply before the general
    // disagreement is reported.
    if (has(r, SNMP_USER_FOREIGN)) {
        return has(r, SNMP_USER_DROPPED_AT_APPLY) ? "foreign: only in the agent's store; the next apply drops it"
                                                  : "foreign: only in the agent's store";
    }
    // All three flags are needed: disabled in the settings, files that disagree and an access
    // block still there add up to a disable that is not applied yet. A disabled user that is
    // neither foreign nor inconsistent gets no note.
    if (has(r, SNMP_USER_DISABLED) && has(r, SNMP_USER_INCONSISTENT) && has(r, SNMP_USER_HAS_ACCESS)) {
        return "disabled: the agent refuses it after the next apply";
    }
    if (has(r, SNMP_USER_INCONSISTENT)) {
        // Neither access block nor settings section is left, which is the state a plain del leaves
        // a user in.
        if (!has(r, SNMP_USER_HAS_ACCESS) && !has(r, SNMP_USER_HAS_SETTINGS)) {
            return "deleted, its createUser line kept (del --purge erases it)";
        }
        return "the files disagree about this user";
    }
    return "";
}

// ---- Adding and changing ------------------------------------------------------

struct Protocols {
    int access, auth, priv;
};

// The protocols given, the missing ones taken from `current`.
std::optional<Protocols> protocols_of(const Parsed& p, const char* context, const Protocols& current = {}) {
    // An option given is looked up and can fail; one left out takes the code from current
    // unchecked, so the result may hold codes without a word. A user with read-write, SHA and AES
    // and the option --priv aes256 gives read-write, SHA and AES-256. For add, parse() has made
    // sure that all three are given, and the zeros of the default are not used.
    auto access = p.access ? code_of(access_words, *p.access) : std::optional<int>(current.access);
    auto auth = p.auth ? code_of(auth_words, *p.auth) : std::optional<int>(current.auth);
    auto priv = p.priv ? code_of(priv_words, *p.priv) : std::optional<int>(current.priv);
    if (!access) {
        fail(context, "--access takes ro or rw");
    } else if (!auth) {
        fail(context, std::string("--auth takes ") + auth_choices);
    } else if (!priv) {
        fail(context, std::string("--priv takes ") + priv_choices);
    } else {
        return Protocols{*access, *auth, *priv};
    }
    return std::nullopt;
}

std::string describe(const Protocols& p) {
    // All three codes need a word here: a null pointer must not be added to a string.
    return std::string(access_word(p.access)) + ", auth " + auth_word(p.auth) + ", priv " + priv_word(p.priv);
}

void note_missing_settings_file(const std::string& name) {
    // ENOENT alone gives the note. A file that cannot be looked at for another reason is not
    // reported as missing.
    if (::access(settings_path, F_OK) != 0 && errno == ENOENT) {
        std::printf(
            "note: %s does not exist, so %s's settings are not recorded there "
            "(show and list do not see it)\n",
            settings_path, name.c_str());
    }
}

// After a change in the files: brings the running agent in line with them
// (SNMPApplyUsers), so that no SET undoes the change, or with --no-apply
// says how to. The exit status of the whole command.
int apply_change(const char* context, const Parsed& p) {
    std::fflush(stdout);
    if (p.no_apply) {
        std::fputs(apply_reminder, stderr);
        return exit_ok;
    }
    if (SNMPApplyUsers() != 0) {
        // The message for either case begins with the files being changed, because the failure
        // concerns the agent alone: the command exits with an error although its change is saved.
        const int status = exit_after_failure();
        if (SNMPUsersLastError() == SNMPUSERS_ERROR_AGENT_NOT_RUNNING) {
            fail(context, "the files are changed; the agent is not running and reads them when it starts");
        } else {
            fail(context, "the files are changed, but the agent does not confirm the change "
                          "(snmpusers agent apply tries again)");
        }
        return status;
    }
    std::fputs("applied to the agent\n", stderr);
    return exit_ok;
}

// Reads one password; on failure says why and returns false. `what` names
// it in the messages ("" or "privacy ").
bool read_password(const char* context, const std::string& prompt_name, const std::string& what, Secret& out) {
    // Only ok leaves the switch; the other values print their reason and return. There is no
    // default, so a compiler can point out a new PasswordStatus left out here.
    switch (PasswordReader::read(prompt_name.c_str(), out)) {
        case PasswordStatus::ok:
            break;
        case PasswordStatus::no_input:
            fail(context, "no " + what + "password on standard input");
            return false;
        case PasswordStatus::too_long:
            fail(context, "the " + what + "password is too long (at most 256 characters)");
            return false;
        case PasswordStatus::holds_nul:
            fail(context, "the " + what + "password holds a NUL byte; nothing was changed");
            return false;
        case PasswordStatus::mismatch:
            fail(context, "the two " + what + "passwords differ; nothing was changed");
            return false;
        case PasswordStatus::read_error:
            fail(context, "cannot read the " + what + "password: " + std::strerror(errno));
            return false;
    }
    if (out.empty()) {
        // The library reads an empty password as "keep the keys".
        fail(context, what.empty() ? "empty password (to keep a user's keys use 'snmpusers change')"
                                   : "empty " + what + "password");
        return false;
    }
    return true;
}

// Reads the password (and the privacy password, the next line, when asked
// for) and hands them with the protocols to the library; the exit status.
int add_with_password(const char* context, const std::string& name, const Protocols& protocols,
                      bool separate_priv_password, bool create_only = false) {
    // A crash while the password is held leaves no core file behind.
    struct rlimit no_core {
        0, 0
    };
    // This lasts for the rest of the process and has to come before the first byte of a password
    // is read.
    setrlimit(RLIMIT_CORE, &no_core);
    Secret password;
    if (!read_password(context, printable(name), "", password)) {
        return exit_failed;
    }
    Secret priv_password;
    // The second read takes up where the first stopped: PasswordReader reads byte by byte and
    // takes nothing past the newline, so a pipe can carry both passwords on two lines. At a
    // terminal this is a second prompt with its own repeat. If it fails, the destructor of
    // password clears the first one.
    if (separate_priv_password &&
        !read_password(context, printable(name) + " (privacy)", "privacy ", priv_password)) {
        return exit_failed;
    }
    std::fflush(stdout);
    // Without --replace the library checks and adds under one lock, so two
    // adds of one name never both succeed.
    int result = create_only ? SNMPCreateUser(name.c_str(), password.c_str(),
                                              separate_priv_password ? priv_password.c_str() : nullptr,
                                              protocols.access, protocols.auth, protocols.priv)
                 : separate_priv_password
                     ? SNMPAddUserPasswords(name.c_str(), password.c_str(), priv_password.c_str(),
                                            protocols.access, protocols.auth, protocols.priv)
                     : SNMPAddUser(name.c_str(), password.c_str(), protocols.access, protocols.auth,
                                   static_cast<uint8_t>(protocols.priv));
    password.clear();
    priv_password.clear();
    if (result != 0 && SNMPUsersLastError() == SNMPUSERS_ERROR_EXISTS) {
        fail(context, printable(name) + " exists ('add " + printable(name) +
                          " --replace ...' gives it a new password and settings)");
        return exit_failed;
    }
    if (result != 0) {
        const int status = exit_after_failure();
        fail(context, (std::string_view(context) == "add" ? "could not add " : "could not change the password of ") +
                          printable(name));
        return status;
    }
    return exit_ok;
}

// The option values are checked before a password is asked for, then the library changes the
// files, and the agent is brought in line last. Exit status 2 is for a bad value, and nothing was
// read then.
int run_add(const Parsed& p) {
    const std::string& name = p.positional[0];
    auto protocols = protocols_of(p, "add");
    if (!protocols) {
        return exit_usage;
    }
    if (int status = add_with_password("add", name, *protocols, p.priv_password, !p.replace); status != exit_ok) {
        return status;
    }
    std::printf("added %s: %s\n", name.c_str(), describe(*protocols).c_str());
    note_missing_settings_file(name);
    return apply_change("add", p);
}

// The user as the tool found it, or the exit status when there is none.
std::optional<SNMPUserRecord> existing_user(const char* context, const std::string& name, int& status) {
    // status is written on the failure paths alone, from the listing or as 3 for a name not found;
    // callers read it when the result is empty.
    auto users = all_users(context, status);
    if (!users) {
        return std::nullopt;
    }
    const SNMPUserRecord* user = find_user(*users, name);
    if (user == nullptr) {
        fail(context, "no such user: " + printable(name));
        status = exit_no_such_user;
        return std::nullopt;
    }
    // A copy, as user points into the list, which ends with this function.
    return *user;
}

// ---- Disabling and enabling ------------------------------------------------------

// Writes the user's SNMPStatus, keeping its other settings, and applies it:
// the apply gives a disabled user's block a group without access, so the
// agent refuses it while its createUser line and keys stay.
int set_user_status(const Parsed& p, const char* context, int wanted) {
    const std::string& name = p.positional[0];
    int status = exit_failed;
    auto user = existing_user(context, name, status);
    if (!user) {
        return status;
    }
    unsigned char settings[4] = {};
    // The settings are read only when the record says there is a section; the order of the tests
    // avoids the call otherwise. Without a section there is nowhere to write the status.
    if (!has(*user, SNMP_USER_HAS_SETTINGS) || GetSNMPUser(name.c_str(), settings) != 0) {
        fail(context, printable(name) + " has no settings section to keep its state in");
        return exit_failed;
    }
    // The status is the first value and is replaced by wanted; the other three go back as they
    // were read, so enabling restores the user's access and protocols.
    if (SetSNMPConfig(name.c_str(), SNMP_USER_SETTINGS(wanted, settings[1], settings[2], settings[3])) != 0) {
        const int result = exit_after_failure();
        fail(context, "could not write the settings of " + printable(name));
        return result;
    }
    std::printf("%s %s\n", wanted == SNMP_STATUS_DISABLED ? "disabled" : "enabled", name.c_str());
    return apply_change(context, p);
}

// An add writes SNMPStatus 1; a passwd or change of a disabled user keeps it
// disabled.
bool stays_disabled(const char* context, const std::string& name, const SNMPUserRecord& before) {
    unsigned char settings[4] = {};
    // before is the record from before the change: by now the add has set the status to enabled,
    // and the settings no longer tell that the user was disabled.
    if (!has(before, SNMP_USER_DISABLED) || GetSNMPUser(name.c_str(), settings) != 0) {
        return true;
    }
    // The settings were read again after the add, so the three values kept are the new ones, such
    // as a protocol just changed.
    if (SetSNMPConfig(name.c_str(), SNMP_USER_SETTINGS(SNMP_STATUS_DISABLED, settings[1], settings[2], settings[3])) !=
        0) {
        fail(context, "could not keep " + printable(name) + " disabled");
        return false;
    }
    return true;
}

int run_disable(const Parsed& p) { return set_user_status(p, "disable", SNMP_STATUS_DISABLED); }
int run_enable(const Parsed& p) { return set_user_status(p, "enable", SNMP_STATUS_ENABLED); }

int run_passwd(const Parsed& p) {
    const std::string& name = p.positional[0];
    int status = exit_failed;
    auto user = existing_user("passwd", name, status);
    if (!user) {
        return status;
    }
    // passwd is an add with the old settings, so the record has to hold usable ones. The tests
    // come before the password is read, so nobody types one for a user that is then turned down.
    if (user->access == SNMP_ACCESS_NONE) {
        fail("passwd", printable(name) + " has no access right to keep (give it one with 'snmpusers add " +
                           printable(name) + " --replace ...')");
        return exit_failed;
    }
    if (user->auth == SNMP_AUTH_NONE) {
        fail("passwd", printable(name) + " has no authentication, so no password to change");
        return exit_failed;
    }
    // word_of() serves as the test for a known protocol; describe() below relies on it.
    if (word_of(auth_words, user->auth) == nullptr || word_of(priv_words, user->priv) == nullptr) {
        fail("passwd", "the files do not say which protocols " + printable(name) +
                           " uses; give them with 'snmpusers add " + printable(name) + " --replace ...'");
        return exit_failed;
    }
    const Protocols kept{user->access, user->auth, user->priv};
    // create_only stays at its default of false: the user exists and is to be overwritten.
    if (int result = add_with_password("passwd", name, kept, p.priv_password); result != exit_ok) {
        return result;
    }
    std::printf("changed the password of %s, keeping %s\n", name.c_str(), describe(kept).c_str());
    // Before the apply, which works from the files: with the status still enabled it would let a
    // disabled user in.
    if (!stays_disabled("passwd", name, *user)) {
        return exit_failed;
    }
    return apply_change("passwd", p);
}

int run_change(const Parsed& p) {
    const std::string& name = p.positional[0];
    int status = exit_failed;
    auto user = existing_user("change", name, status);
    if (!user) {
        return status;
    }
    auto protocols = protocols_of(p, "change", Protocols{user->access, user->auth, user->priv});
    if (!protocols) {
        return exit_usage;
    }
    // A user deleted without --purge has no access left; it gets it back when --access is given,
    // since then this test passes.
    if (protocols->access == SNMP_ACCESS_NONE) {
        fail("change", printable(name) + " has no access right to keep: give --access");
        return exit_usage;
    }
    // Tested after the merge: an unknown protocol in the files is no obstacle when the option
    // replaces it.
    if (auth_word(protocols->auth) == nullptr || priv_word(protocols->priv) == nullptr) {
        fail("change", "the files do not say which protocols " + printable(name) + " uses: give --auth and --priv");
        return exit_usage;
    }
    std::fflush(stdout);
    // The empty password tells the library to keep the keys, which is why read_password() refuses
    // an empty one elsewhere.
    if (SNMPAddUser(name.c_str(), "", protocols->access, protocols->auth,
                    static_cast<uint8_t>(protocols->priv)) != 0) {
        status = exit_after_failure();
        std::string why;
        // Keys are derived with the authentication protocol, so the old ones do not fit a new one
        // and only a password can give new keys.
        if (SNMPUsersLastError() == SNMPUSERS_ERROR_NEEDS_PASSWORD) {
            why = " (a new authentication protocol needs a new password: 'snmpusers add " + printable(name) +
                  " --replace ...')";
        }
        fail("change", "could not change " + printable(name) + why);
        return status;
    }
    std::printf("changed %s: %s\n", name.c_str(), describe(*protocols).c_str());
    note_missing_settings_file(name);
    if (!stays_disabled("change", name, *user)) {
        return exit_failed;
    }
    return apply_change("change", p);
}

// ---- Deleting -------------------------------------------------------------------

// Whether the agent runs, by its init script's LSB status.
enum class AgentState { running, stopped, unknown };

// 0 is running, 1 to 3 are stopped, and anything else, such as 4 or a negative value, is unknown.
// purge() must not guess, so unknown is kept apart from stopped.
AgentState agent_state() {
    std::fflush(stdout);
    int status = status_snmp();
    if (status == 0) {
        return AgentState::running;
    }
    return status >= 1 && status <= 3 ? AgentState::stopped : AgentState::unknown;
}

// The full erase the library documents, leaving the agent as it was found.
int purge(const std::string& name) {
    // The steps in order: find the user, learn the agent's state, stop it, delete from the files,
    // take new snapshots, start it. The first two can end the command with nothing touched; once
    // the stop has succeeded no path returns before the start has been tried.
    int status = exit_failed;
    auto user = existing_user("del", name, status);
    if (!user) {
        return status;  // nothing is stopped or started for a user that is nowhere
    }
    const AgentState agent = agent_state();
    if (agent == AgentState::unknown) {
        fail("del", "cannot tell whether the agent runs; nothing was erased");
        return exit_failed;
    }
    // Remembered from before the stop; it decides on stop, start and wording, so a stopped agent
    // is not started.
    const bool running = agent == AgentState::running;
    if (running) {
        std::printf("erasing %s: this stops the SNMP agent, deletes the user and starts the agent again\n",
                    printable(name).c_str());
    } else {
        std::printf("erasing %s: the SNMP agent is not running and stays stopped\n", printable(name).c_str());
    }
    std::fflush(stdout);
    // With the agent stopped nothing writes the user back into its store.
    if (running && stop_snmp() != 0) {
        status = exit_after_failure();
        fail("del", "could not stop the agent; nothing was erased");
        return status;
    }
    // A user an earlier delete removed has no access block (the agent wrote
    // its store line back when it stopped): the steps after the delete
    // finish the job either way.
    bool erased = true;
    // SNMPDelUser is for a user with an access block; one with a settings section but no block
    // loses that section. A user with neither goes straight to the steps below.
    if (has(*user, SNMP_USER_HAS_ACCESS)) {
        erased = SNMPDelUser(name.c_str()) == 0;
    } else if (has(*user, SNMP_USER_HAS_SETTINGS)) {
        erased = DelFromSNMPConfig(name.c_str()) == 0;
    }
    // The call stands left of &&, so it is made although an earlier step failed, and one failure
    // keeps erased false to the end.
    erased = DelUserFromSnmpdConf(name.c_str()) == 0 && erased;
    erased = removeCreateUserEntry(name.c_str()) == 0 && erased;
    // Fresh snapshots without the user's keys; one that cannot be taken says
    // so in its own line, and the user is erased all the same.
    InitBackupConf();
    if (!erased) {
        // Read before start_snmp(), which could put its own outcome in place of the error.
        status = exit_after_failure();
    }
    // A start is tried after a failed erase as well, so the agent is not left down. For an agent
    // that was not running, started is true without a call.
    const bool started = !running || start_snmp() == 0;
    std::fflush(stdout);
    if (!erased) {
        fail("del", "could not erase " + printable(name) + " from every file" +
                        (running ? (started ? "; the agent was started again" : "; the agent did not start again")
                                 : ""));
        return status;
    }
    if (!started) {
        fail("del", "erased " + printable(name) + ", but the agent did not start again");
        return exit_failed;
    }
    std::printf(running ? "erased %s; the agent is started again\n" : "erased %s; the agent stays stopped\n",
                name.c_str());
    return exit_ok;
}

int run_del(const Parsed& p) {
    const std::string& name = p.positional[0];
    // The purge goes its own way and does not reach apply_change(): its stop and start take the
    // place of the apply.
    if (p.purge) {
        return purge(name);
    }
    std::fflush(stdout);
    // Unlike in passwd and change there is no lookup first; the library itself reports an unknown
    // name, which exit_after_failure() turns into 3.
    if (SNMPDelUser(name.c_str()) != 0) {
        const int status = exit_after_failure();
        fail("del", status == exit_no_such_user ? "no such user: " + printable(name)
                                                : "could not delete " + printable(name));
        return status;
    }
    std::printf("deleted %s (its createUser line is kept; 'del %s --purge' erases it)\n", name.c_str(),
                name.c_str());
    return apply_change("del", p);
}

// ---- Showing and listing -----------------------------------------------------------

std::string shown_status(const SNMPUserRecord& r) {
    return has(r, SNMP_USER_HAS_SETTINGS) ? shown_code(status_word, r.status) : "-";
}

int run_show(const Parsed& p) {
    const std::string& name = p.positional[0];
    int status = exit_failed;
    auto user = existing_user("show", name, status);
    if (!user) {
        return status;
    }
    if (p.json) {
        return emit({{"user", user_json(*user)}});
    }
    std::printf("user    %s\n", printable(name).c_str());
    std::printf("status  %s\n", shown_status(*user).c_str());
    std::printf("access  %s\n", shown_code(access_word, user->access).c_str());
    std::printf("auth    %s\n", shown_code(auth_word, user->auth).c_str());
    std::printf("priv    %s\n", shown_code(priv_word, user->priv).c_str());
    if (std::string note = note_of(*user); !note.empty()) {
        std::printf("note    %s\n", note.c_str());
    }
    return exit_ok;
}

int run_list(const Parsed& p) {
    int status = exit_failed;
    auto users = all_users("list", status);
    if (!users) {
        return status;
    }
    if (p.json) {
        json list = json::array();
        for (const auto& u : *users) {
            list.push_back(user_json(u));
        }
        return emit({{"users", std::move(list)}});
    }
    if (users->empty()) {
        std::printf("no users\n");
        return exit_ok;
    }
    // The least width is that of the heading, four letters for USER. Measured are the names as
    // shown, since escaping makes them longer. With "alice" as the longest name the column is 5
    // wide.
    size_t width = 4;
    for (const auto& u : *users) {
        width = std::max(width, shown_name(u).size());
    }
    const int w = static_cast<int>(width);
    // SHA-512 and AES-256 widen their columns.
    size_t auth_width = 4, priv_width = 4;
    for (const auto& u : *users) {
        // Measures the same text as the rows print, so SHA-512 makes the column 7 wide and
        // "unknown (99)" 12.
        auth_width = std::max(auth_width, shown_code(auth_word, u.auth).size());
        priv_width = std::max(priv_width, shown_code(priv_word, u.priv).size());
    }
    const int aw = static_cast<int>(auth_width), pw = static_cast<int>(priv_width);
    std::printf("%-*s  %-8s  %-10s  %-*s  %-*s  %s\n", w, "USER", "STATUS", "ACCESS", aw, "AUTH", pw, "PRIV",
                "NOTE");
    for (const auto& u : *users) {
        std::string line;
        char row[512];
        std::snprintf(row, sizeof row, "%-*s  %-8s  %-10s  %-*s  %-*s  %s", w, shown_name(u).c_str(),
                      shown_status(u).c_str(), shown_code(access_word, u.access).c_str(), aw,
                      shown_code(auth_word, u.auth).c_str(), pw, shown_code(priv_word, u.priv).c_str(),
                      note_of(u).c_str());
        line = row;
        // An empty NOTE leaves padding at the end of the line; this takes it off.
        line.erase(line.find_last_not_of(' ') + 1);
        std::printf("%s\n", line.c_str());
    }
    return exit_ok;
}

// ---- The agent ---------------------------------------------------------------------

int run_agent_status() {
    switch (agent_state()) {
    case AgentState::running:
        std::printf("agent running\n");
        return 0;
    case AgentState::stopped:
        std::printf("agent not running\n");
        return 3;
    case AgentState::unknown:
        break;
    }
    fail("agent", "cannot tell whether the agent runs");
    return 4;  // LSB: status unknown
}

int run_agent(const Parsed& p) {
    const std::string& action = p.positional[0];
    struct Action {
        const char* name;
        int (*call)();
        const char* done;
    };
    // The words accepted, the library function for each and the line for success. A new action
    // goes here and in the help texts; status is not in the table, as its result is an answer
    // rather than done or failed.
    static const Action actions[] = {{"start", start_snmp, "agent started\n"},
                                     {"stop", stop_snmp, "agent stopped\n"},
                                     {"reload", reload_snmp, "agent reloaded\n"},
                                     {"restart", TavrinSNMPRestart, "agent restart started in the background\n"},
                                     {"apply", SNMPApplyUsers, "applied to the agent\n"}};
    if (action == "status") {
        return run_agent_status();
    }
    for (const auto& a : actions) {
        if (action == a.name) {
            std::fflush(stdout);
            // For restart a zero says that it was started, not that the agent is back up: the call
            // returns at once.
            if (a.call() != 0) {
                const int status = exit_after_failure();
                fail("agent", std::string(a.name) + " failed");
                return status;
            }
            std::fputs(a.done, stdout);
            return exit_ok;
        }
    }
    fail("agent", "unknown action " + option_name(action) + " (start, stop, reload, restart, apply or status)");
    return exit_usage;
}

// ---- The controller's configuration ---------------------------------------------------

// A field of the record as text, up to its first zero byte.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
    // The view points into the record and makes no copy; it must not be used after the record is
    // cleared. A field filled to its end needs no zero byte.
    return std::string_view(field, strnlen(field, N));
}

// Prints "label  value" for a secret: stars, or (with --show-secrets) the
// text, written straight to the terminal from a buffer that is then cleared.
template <size_t N>
void print_secret(const char* label, const char (&field)[N], bool show) {
    // The stars are eight for any value, set or not, so they give nothing away about its length.
    if (!show) {
        std::printf("%-22s********\n", label);
        return;
    }
    // Four characters for each byte in the worst case, \xNN, and 64 for label and newline. A field
    // of 32 bytes gets 192, of which 22 + 4 * 32 + 1 = 151 can be used.
    char line[64 + 4 * N];
    size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "%-22s", label));
    static const char digits[] = "0123456789abcdef";
    // The escaping of printable(), written out here: that function builds its result in a
    // std::string, which would be freed with the secret still in it.
    for (unsigned char c : field_text(field)) {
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
    std::fflush(stdout);
    (void)!::write(STDOUT_FILENO, line, used);
    explicit_bzero(line, sizeof line);
}

// The record as a document; a secret is "********" unless it is shown.
template <size_t N>
json controller_json(const SNMPConfigRecord& record, const std::pair<int, uint8_t> (&settings)[N], bool show) {
    // Each secret goes straight into its place in the document, without a
    // temporary copy, so that wipe() clears every copy the tool made.
    auto secret = [show](std::string_view text) {
        json value = std::string(show ? "" : "********");
        if (show) {
            value.get_ref<std::string&>().assign(text.data(), text.size());
        }
        return value;
    };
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

int run_controller_config(const Parsed& p) {
    SNMPConfigRecord record;
    // Cleared first, so that a field left unset by the call reads as empty or zero.
    std::memset(&record, 0, sizeof record);
    std::fflush(stdout);
    if (TavrinGetSNMPUsercfg(&record) != 0) {
        // A failed call may have filled part of the record, passwords included.
        explicit_bzero(&record, sizeof record);
        fail("controller-config", "could not get the controller's SNMP configuration over IPMI");
        return exit_failed;
    }
    // Each byte beside its offset in the record; both forms of output walk this list, so a new
    // byte is added once.
    const std::pair<int, uint8_t> settings[] = {
        {0, record.setting_0},   {1, record.setting_1},   {36, record.setting_36},  {37, record.setting_37},
        {38, record.setting_38}, {39, record.setting_39}, {105, record.setting_105}};
    if (p.json) {
        // The second argument makes emit() wipe its copies; with stars in the document there is
        // nothing to wipe.
        int status = emit({{"controller", controller_json(record, settings, p.show_secrets)}}, p.show_secrets);
        // The record holds the real passwords also when stars are shown, so it is cleared on this
        // path regardless.
        explicit_bzero(&record, sizeof record);
        return status;
    }
    std::printf("controller SNMP configuration\n");
    print_secret("read-only community", record.ro_community, p.show_secrets);
    print_secret("read-write community", record.rw_community, p.show_secrets);
    std::printf("%-22s%s\n", "SNMPv3 user", printable(field_text(record.user_name)).c_str());
    print_secret("auth password", record.auth_password, p.show_secrets);
    print_secret("priv password", record.priv_password, p.show_secrets);
    std::printf("setting bytes (offset: value)\n");
    for (const auto& [offset, value] : settings) {
        std::printf("  %3d: 0x%02x (%u)\n", offset, value, value);
    }
    explicit_bzero(&record, sizeof record);
    return exit_ok;
}

// ---- Commands -------------------------------------------------------------------------

constexpr ProtocolOptions no_protocols = ProtocolOptions::none;

// After protocols the flags stand in the order of Command: purge, show_secrets, replace, json,
// priv_password, applies. For add, false, false, true, false, true, true means --replace,
// --priv-password and --no-apply. A row that ends early leaves the last two false. The row for
// help has no function, and main() answers it.
const Command commands[] = {
    {"add",
     "usage: snmpusers add NAME --access ro|rw --auth AUTH --priv PRIV [--priv-password] [--replace]\n"
     "\n"
     "Adds the user NAME. A user that exists is refused (exit status 1) unless\n"
     "--replace is given, which gives it the new password and settings.\n"
     "The password is read from standard input, never from the command line: one\n"
     "line from a pipe or file (the newline is not part of it), or typed twice\n"
     "without echo at a terminal. 8 to 256 printable characters; it is asked for\n"
     "also with --auth none, where it is not stored. It serves for both keys\n"
     "unless --priv-password is given.\n"
     "\n"
     "  --access ro|rw            read-only or read-write\n"
     "  --auth AUTH               authentication protocol: sha, sha224, sha256, sha384,\n"
     "                            sha512, md5 or none\n"
     "  --priv PRIV               privacy protocol: aes, aes192, aes256, des or none\n"
     "                            (--auth none goes with --priv none)\n"
     "  --priv-password           a privacy password of its own: the next line of\n"
     "                            standard input (asked for after the first at a terminal)\n"
     "  --replace                 replace a user that exists\n"
     "\n"
     "The Redfish names are taken too: HMAC_MD5, HMAC_SHA96, HMAC128_SHA224,\n"
     "HMAC192_SHA256, HMAC256_SHA384, HMAC384_SHA512; CBC_DES, CFB128_AES128,\n"
     "CFB128_AES192, CFB128_AES256. AES-192 and AES-256 are net-snmp's AES-192 and\n"
     "AES-256 (Blumenthal), not AES-192-C and AES-256-C.\n"
     "\n"
     "  --no-apply                change the files only (then 'snmpusers agent apply')\n"
     "\n"
     "The change is then applied to the running agent (see 'agent apply'), unless\n"
     "--no-apply is given.\n",
     run_add, 1, "user name", ProtocolOptions::required, false, false, true, false, true, true},
    {"passwd",
     "usage: snmpusers passwd NAME [--priv-password]\n"
     "\n"
     "Gives the user NAME a new password, read from standard input as 'add' reads\n"
     "it, and keeps its access and protocols. The password serves for both keys\n"
     "unless --priv-password is given (then the next line is the privacy\n"
     "password). Exit status 3 when there is no such user.\n"
     "\n"
     "  --no-apply                change the files only (then 'snmpusers agent apply')\n"
     "\n"
     "The change is then applied to the running agent (see 'agent apply'), unless\n"
     "--no-apply is given.\n",
     run_passwd, 1, "user name", no_protocols, false, false, false, false, true, true},
    {"change",
     "usage: snmpusers change NAME [--access ro|rw] [--auth AUTH] [--priv PRIV]\n"
     "\n"
     "Changes the user NAME without a new password: its keys are kept, and of its\n"
     "access and protocols only those given change; the others stay as they are.\n"
     "Its privacy protocol is switched when one is given (a longer key, as\n"
     "AES-128 to AES-256, is derived again by the agent from the user's\n"
     "createUser line; without one the change is refused). A new\n"
     "authentication protocol needs a new password ('add NAME --replace').\n"
     "Nothing is read from standard input. Also gives a deleted user (one whose\n"
     "createUser line was kept) its access back, with --access. Exit status 3\n"
     "when there is no such user.\n"
     "\n"
     "  --access ro|rw            read-only or read-write\n"
     "  --auth AUTH               the user's authentication protocol (see add)\n"
     "  --priv PRIV               privacy protocol (see add)\n"
     "  --no-apply                change the files only (then 'snmpusers agent apply')\n"
     "\n"
     "The change is then applied to the running agent (see 'agent apply'), unless\n"
     "--no-apply is given.\n",
     run_change, 1, "user name", ProtocolOptions::optional, false, false, false, false, false, true},
    {"del",
     "usage: snmpusers del NAME [--purge]\n"
     "\n"
     "Deletes the user NAME: its access lines, its keys in the agent's store and\n"
     "its settings. Its createUser line is kept, and a running agent keeps knowing\n"
     "the user (it refuses its requests once the delete is applied). The delete\n"
     "is applied to the running agent unless --no-apply is given. Exit status 3\n"
     "when there is no such user.\n"
     "\n"
     "  --purge   erase the user completely: stop the agent if it runs, delete\n"
     "            the user, remove its createUser line, and start the agent\n"
     "            again if it ran (a stopped agent stays stopped). The agent\n"
     "            then answers \"Unknown user name\". A user that is nowhere is\n"
     "            exit status 3, and the agent is left alone. Changes not yet\n"
     "            applied are applied by the same stop and start.\n"
     "  --no-apply   without --purge: change the files only\n",
     run_del, 1, "user name", no_protocols, true, false, false, false, false, true},
    {"disable",
     "usage: snmpusers disable NAME [--no-apply]\n"
     "\n"
     "Disables the user NAME: its settings say SNMPStatus 0, and the agent refuses\n"
     "its requests once the change is applied (its block then names a group\n"
     "without access). Its createUser line, keys and settings stay, so 'enable'\n"
     "lets it in again with its old password. Exit status 3 when there is no\n"
     "such user.\n"
     "\n"
     "  --no-apply   change the settings only (then 'snmpusers agent apply')\n",
     run_disable, 1, "user name", no_protocols, false, false, false, false, false, true},
    {"enable",
     "usage: snmpusers enable NAME [--no-apply]\n"
     "\n"
     "Enables the user NAME again (SNMPStatus 1), with the access, protocols and\n"
     "keys it had. Exit status 3 when there is no such user.\n"
     "\n"
     "  --no-apply   change the settings only (then 'snmpusers agent apply')\n",
     run_enable, 1, "user name", no_protocols, false, false, false, false, false, true},
    {"show",
     "usage: snmpusers show NAME [--json]\n"
     "\n"
     "Shows the user NAME as 'list' does (names as the agent has them, case\n"
     "counts): status, access, authentication and privacy protocol, and a note\n"
     "when the files disagree about it. Exit status 3 when there is no such user.\n"
     "\n"
     "  --json    one JSON document instead (docs/snmpusers-tool.md)\n",
     run_show, 1, "user name", no_protocols, false, false, false, true},
    {"list",
     "usage: snmpusers list [--json]\n"
     "\n"
     "Lists every user that the agent's files (/conf/snmp_users.conf, its store)\n"
     "and /conf/snmpcfg.conf hold, with names as the agent has them. The default\n"
     "section [root] is no user. ACCESS, AUTH and PRIV are what the agent does;\n"
     "STATUS is the settings file's ('-' without a section; 'disabled': the agent\n"
     "refuses the user); NOTE says when the files disagree about a user, when only\n"
     "the agent's store holds it (the next apply drops it), or when a disabled\n"
     "user waits for the next apply.\n"
     "\n"
     "  --json    one JSON document instead (docs/snmpusers-tool.md)\n",
     run_list, 0, "", no_protocols, false, false, false, true},
    {"agent",
     "usage: snmpusers agent start|stop|reload|restart|apply|status\n"
     "\n"
     "Runs the agent's init script /etc/init.d/netsnmp.\n"
     "  start, stop, reload   and waits for it; exit status 1 when it fails\n"
     "  restart               in the background, returning at once\n"
     "  apply                 brings the running agent in line with the files:\n"
     "                        stops it, drops the keys in its store that differ\n"
     "                        from the users' createUser lines (a SET since the\n"
     "                        change saved them again), the users the files do\n"
     "                        not name and the access rows SETs made, writes the\n"
     "                        views and the disabled users' blocks, starts it; a\n"
     "                        stopped agent stays stopped. add, passwd, change,\n"
     "                        del, disable and enable do this themselves\n"
     "  status                exit status 0 when the agent runs, 3 when it does\n"
     "                        not, 4 when it cannot tell (the LSB codes)\n"
     "\n"
     "A change made with --no-apply needs 'agent apply': a reload is not enough,\n"
     "as any SET before it can write the user's old keys back into the store.\n",
     run_agent, 1, "action (start, stop, reload, restart, apply or status)", no_protocols, false, false, false, false},
    {"controller-config",
     "usage: snmpusers controller-config [--show-secrets] [--json]\n"
     "\n"
     "Asks the controller for its own SNMP configuration over a local IPMI session\n"
     "and shows it: communities, SNMPv3 user, passwords and the setting bytes by\n"
     "their offset in the record.\n"
     "\n"
     "  --show-secrets   show the communities and passwords instead of stars\n"
     "  --json           one JSON document instead (docs/snmpusers-tool.md)\n",
     run_controller_config, 0, "", no_protocols, false, true, false, true},
    {"help", "usage: snmpusers help [COMMAND]\n\nDescribes the tool, or a command.\n", nullptr, 0, "",
     no_protocols, false, false, false, false},
};

// Exact match, case included; a null result lets main() tell an unknown command from a known one
// used wrongly.
const Command* find_command(std::string_view name) {
    for (const auto& c : commands) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    // Each line goes out as it is written, in order with the library's.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        fail("", "missing command (see snmpusers --help)");
        return exit_usage;
    }
    std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
        std::fputs(top_help, stdout);
        return exit_ok;
    }
    if (first == "--version") {
        std::printf("libsnmpusers %s\n", SNMPUsersVersion());
        return exit_ok;
    }
    const Command* command = find_command(first);
    if (command == nullptr) {
        fail("", (first.starts_with("-") ? "unknown option " : "unknown command ") + option_name(first) +
                     " (see snmpusers --help)");
        return exit_usage;
    }
    if (wants_help(argc, argv, 2)) {
        std::fputs(command->help, stdout);
        return exit_ok;
    }
    // The null function marks help. Alone it prints the text of --help, with one name that
    // command's own; find_command() also finds help itself, so "help help" works.
    if (command->run == nullptr) {
        if (argc == 2) {
            std::fputs(top_help, stdout);
            return exit_ok;
        }
        const Command* about = argc == 3 ? find_command(argv[2]) : nullptr;
        if (about == nullptr) {
            fail("help", argc == 3 ? "unknown command " + option_name(argv[2]) : "takes at most one command");
            return exit_usage;
        }
        std::fputs(about->help, stdout);
        return exit_ok;
    }
    auto parsed = parse(*command, argc, argv, 2);
    if (!parsed) {
        return exit_usage;
    }
    // Built after parse(), whose errors go to standard error anyway, and destroyed when main()
    // returns, after the command has run and written its document.
    std::optional<LibraryLinesToStderr> json_mode;
    if (parsed->json) {
        json_mode.emplace();
    }
    return command->run(*parsed);
}
