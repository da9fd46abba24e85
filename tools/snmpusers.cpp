// snmpusers: the SNMPv3 users of the controller's SNMP agent from a shell.
// A front end over the library's C ABI: every change is made by the library,
// and everything it prints is left as it is.
#include <iniparser/iniparser.h>
#include <snmpusers.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "password_input.hpp"

namespace {

using snmpusers_tool::PasswordReader;
using snmpusers_tool::PasswordStatus;
using snmpusers_tool::Secret;

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

constexpr const char* settings_path = "/conf/snmpcfg.conf";
constexpr const char* reload_reminder = "reload the agent to apply: snmpusers agent reload\n";

// ---- Text -----------------------------------------------------------------

// Operator-given or file text made safe for a terminal: non-printing bytes
// as \xNN.
std::string printable(std::string_view text) {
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
    std::fflush(stdout);
    std::fprintf(stderr, "snmpusers: %s%s%s\n", context.c_str(), context.empty() ? "" : ": ",
                 message.c_str());
}

bool equals_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// ---- Codes ----------------------------------------------------------------

struct Word {
    const char* option;  // as given on the command line
    int code;            // public code
    const char* shown;   // as printed
};

constexpr Word access_words[] = {{"ro", SNMP_ACCESS_READ_ONLY, "read-only"},
                                 {"rw", SNMP_ACCESS_READ_WRITE, "read-write"}};
// Our words first (they are what show and list print), then the Redfish
// names (AuthenticationProtocol, EncryptionProtocol), matched ignoring case.
constexpr Word auth_words[] = {
    {"sha", SNMP_AUTH_SHA, "SHA"},
    {"md5", SNMP_AUTH_MD5, "MD5"},
    {"none", SNMP_AUTH_NONE, "none"},
    {"sha224", SNMP_AUTH_SHA224, "SHA-224"},
    {"sha256", SNMP_AUTH_SHA256, "SHA-256"},
    {"sha384", SNMP_AUTH_SHA384, "SHA-384"},
    {"sha512", SNMP_AUTH_SHA512, "SHA-512"},
    {"HMAC_SHA96", SNMP_AUTH_SHA, "SHA"},
    {"HMAC_MD5", SNMP_AUTH_MD5, "MD5"},
    {"HMAC128_SHA224", SNMP_AUTH_SHA224, "SHA-224"},
    {"HMAC192_SHA256", SNMP_AUTH_SHA256, "SHA-256"},
    {"HMAC256_SHA384", SNMP_AUTH_SHA384, "SHA-384"},
    {"HMAC384_SHA512", SNMP_AUTH_SHA512, "SHA-512"}};
constexpr Word priv_words[] = {
    {"aes", SNMP_PRIV_AES, "AES"},
    {"des", SNMP_PRIV_DES, "DES"},
    {"none", SNMP_PRIV_NONE, "none"},
    {"aes192", SNMP_PRIV_AES192, "AES-192"},
    {"aes256", SNMP_PRIV_AES256, "AES-256"},
    {"CBC_DES", SNMP_PRIV_DES, "DES"},
    {"CFB128_AES128", SNMP_PRIV_AES, "AES"},
    {"CFB128_AES192", SNMP_PRIV_AES192, "AES-192"},
    {"CFB128_AES256", SNMP_PRIV_AES256, "AES-256"}};
constexpr const char* auth_choices = "sha, sha224, sha256, sha384, sha512, md5 or none (or a Redfish name)";
constexpr const char* priv_choices = "aes, aes192, aes256, des or none (or a Redfish name)";

template <size_t N>
std::optional<int> code_of(const Word (&words)[N], std::string_view option) {
    for (const auto& w : words) {
        if (equals_folded(option, w.option)) {
            return w.code;
        }
    }
    return std::nullopt;
}

template <size_t N>
const char* word_of(const Word (&words)[N], int code) {
    for (const auto& w : words) {
        if (w.code == code) {
            return w.shown;
        }
    }
    return nullptr;
}

const char* status_word(int code) {
    return code == SNMP_STATUS_ENABLED ? "enabled" : code == SNMP_STATUS_DISABLED ? "disabled" : nullptr;
}
const char* access_word(int code) { return code == SNMP_ACCESS_NONE ? "none" : word_of(access_words, code); }
const char* auth_word(int code) { return word_of(auth_words, code); }
const char* priv_word(int code) { return word_of(priv_words, code); }

std::string shown_code(const char* (*word)(int), int code) {
    if (const char* w = word(code)) {
        return w;
    }
    return code == 0 ? "not set (0)" : "unknown (" + std::to_string(code) + ")";
}

// ---- Help -----------------------------------------------------------------

constexpr const char* top_help =
    "usage: snmpusers COMMAND [ARGUMENTS]\n"
    "\n"
    "Adds, changes, deletes and shows the SNMPv3 users of the controller's SNMP agent,\n"
    "controls the agent and shows the controller's own SNMP configuration.\n"
    "\n"
    "commands:\n"
    "  add NAME --access ro|rw --auth AUTH --priv PRIV [--priv-password]\n"
    "                     add a user, or replace one with a new password (read from stdin)\n"
    "  change NAME --access ro|rw --auth AUTH --priv PRIV\n"
    "                     change a user's access and privacy protocol, keeping its keys\n"
    "  del NAME [--purge] delete a user; --purge erases it completely (restarts the agent)\n"
    "  show NAME          a user's settings\n"
    "  list               every user in /conf/snmpcfg.conf with its settings\n"
    "  agent start|stop|reload|restart\n"
    "                     control the SNMP agent\n"
    "  controller-config [--show-secrets]\n"
    "                     the controller's own SNMP configuration, over IPMI\n"
    "  help [COMMAND]     this text, or a command's\n"
    "\n"
    "AUTH: sha, sha224, sha256, sha384, sha512, md5 or none; PRIV: aes, aes192, aes256,\n"
    "des or none; the Redfish names (HMAC384_SHA512, CFB128_AES256, ...) are taken too.\n"
    "\n"
    "The agent takes add, change and del up when it reloads: run\n"
    "'snmpusers agent reload' after them, before any stop or restart of the agent\n"
    "(a stop or restart without a reload first loses the change).\n"
    "\n"
    "'snmpusers COMMAND --help' describes a command.\n"
    "Exit status: 0 done, 1 the operation failed, 2 bad usage.\n";

// ---- Command line -----------------------------------------------------------

struct Parsed {
    std::vector<std::string> positional;
    std::optional<std::string> access, auth, priv;
    bool purge = false;
    bool show_secrets = false;
    bool priv_password = false;
};

struct Command {
    const char* name;
    const char* help;
    int (*run)(const Parsed&);    // null for "help", which main answers
    size_t positional;            // exactly this many
    const char* positional_what;  // for "missing ..."
    bool protocols;               // takes --access, --auth, --priv (all required)
    bool purge;                   // takes --purge
    bool show_secrets;            // takes --show-secrets
    bool priv_password = false;   // takes --priv-password
};

// The option part of an argument, without a value after '=' (which may be
// something the operator did not mean to show).
std::string option_name(std::string_view arg) {
    std::string_view name = arg.substr(0, arg.find('='));
    if (name.size() > 40) {
        return printable(name.substr(0, 40)) + "...";
    }
    return printable(name);
}

// Parses argv[first..]; on a usage error prints it and returns nullopt.
std::optional<Parsed> parse(const Command& command, int argc, char** argv, int first) {
    Parsed parsed;
    const std::string context = command.name;
    bool options_done = false;
    for (int i = first; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
            parsed.positional.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        std::string_view name = arg.substr(0, arg.find('='));
        std::optional<std::string>* slot = nullptr;
        const char* choices = nullptr;
        if (command.protocols && name == "--access") {
            slot = &parsed.access;
            choices = "ro or rw";
        } else if (command.protocols && name == "--auth") {
            slot = &parsed.auth;
            choices = auth_choices;
        } else if (command.protocols && name == "--priv") {
            slot = &parsed.priv;
            choices = priv_choices;
        } else if (command.purge && arg == "--purge") {
            parsed.purge = true;
            continue;
        } else if (command.priv_password && arg == "--priv-password") {
            parsed.priv_password = true;
            continue;
        } else if (command.show_secrets && arg == "--show-secrets") {
            parsed.show_secrets = true;
            continue;
        } else {
            std::string hint;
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
        fail(context,
             "too many arguments (expected " + expected + ")" +
                 (std::string_view(command.name) == "add" ? "; the password is read from standard input"
                                                          : ""));
        return std::nullopt;
    }
    if (command.protocols) {
        const std::pair<const char*, const std::optional<std::string>*> required[] = {
            {"--access", &parsed.access}, {"--auth", &parsed.auth}, {"--priv", &parsed.priv}};
        for (const auto& [name, value] : required) {
            if (!value->has_value()) {
                fail(context, std::string("missing ") + name);
                return std::nullopt;
            }
        }
    }
    return parsed;
}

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

// ---- Adding and changing ------------------------------------------------------

struct Protocols {
    int access, auth, priv;
};

std::optional<Protocols> protocols_of(const Parsed& p, const char* context) {
    auto access = code_of(access_words, *p.access);
    auto auth = code_of(auth_words, *p.auth);
    auto priv = code_of(priv_words, *p.priv);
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
    return std::string(access_word(p.access)) + ", auth " + auth_word(p.auth) + ", priv " + priv_word(p.priv);
}

void note_missing_settings_file(const std::string& name) {
    if (::access(settings_path, F_OK) != 0 && errno == ENOENT) {
        std::printf(
            "note: %s does not exist, so %s's settings are not recorded there "
            "(show and list do not see it)\n",
            settings_path, name.c_str());
    }
}

// Reads one password; on failure says why and returns false. `what` names
// it in the messages ("" or "privacy ").
bool read_password(const std::string& prompt_name, const std::string& what, Secret& out) {
    switch (PasswordReader::read(prompt_name.c_str(), out)) {
        case PasswordStatus::ok:
            return true;
        case PasswordStatus::no_input:
            fail("add", "no " + what + "password on standard input");
            return false;
        case PasswordStatus::too_long:
            fail("add", "the " + what + "password is too long (at most 256 characters)");
            return false;
        case PasswordStatus::mismatch:
            fail("add", "the two " + what + "passwords differ; nothing was changed");
            return false;
        case PasswordStatus::read_error:
            fail("add", "cannot read the " + what + "password: " + std::strerror(errno));
            return false;
    }
    return false;
}

int run_add(const Parsed& p) {
    const std::string& name = p.positional[0];
    auto protocols = protocols_of(p, "add");
    if (!protocols) {
        return exit_usage;
    }
    // A crash while the password is held leaves no core file behind.
    struct rlimit no_core {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core);

    Secret password;
    if (!read_password(printable(name), "", password)) {
        return exit_failed;
    }
    if (password.empty()) {
        // The library reads an empty password as "keep the keys".
        fail("add", "empty password (to keep a user's keys use 'snmpusers change')");
        return exit_failed;
    }
    // The privacy password, when asked for, is the next line.
    Secret priv_password;
    if (p.priv_password) {
        if (!read_password(printable(name) + " (privacy)", "privacy ", priv_password)) {
            return exit_failed;
        }
        if (priv_password.empty()) {
            fail("add", "empty privacy password");
            return exit_failed;
        }
    }
    std::fflush(stdout);
    int result = p.priv_password
                     ? SNMPAddUserPasswords(name.c_str(), password.c_str(), priv_password.c_str(),
                                            protocols->access, protocols->auth, protocols->priv)
                     : SNMPAddUser(name.c_str(), password.c_str(), protocols->access, protocols->auth,
                                   static_cast<uint8_t>(protocols->priv));
    password.clear();
    priv_password.clear();
    if (result != 0) {
        fail("add", "could not add " + printable(name));
        return exit_failed;
    }
    std::printf("added %s: %s\n", name.c_str(), describe(*protocols).c_str());
    note_missing_settings_file(name);
    std::fflush(stdout);
    std::fputs(reload_reminder, stderr);
    return exit_ok;
}

int run_change(const Parsed& p) {
    const std::string& name = p.positional[0];
    auto protocols = protocols_of(p, "change");
    if (!protocols) {
        return exit_usage;
    }
    std::fflush(stdout);
    if (SNMPAddUser(name.c_str(), "", protocols->access, protocols->auth,
                    static_cast<uint8_t>(protocols->priv)) != 0) {
        fail("change", "could not change " + printable(name));
        return exit_failed;
    }
    std::printf("changed %s: %s\n", name.c_str(), describe(*protocols).c_str());
    note_missing_settings_file(name);
    std::fflush(stdout);
    std::fputs(reload_reminder, stderr);
    return exit_ok;
}

// ---- Deleting -------------------------------------------------------------------

int run_del(const Parsed& p) {
    const std::string& name = p.positional[0];
    if (!p.purge) {
        std::fflush(stdout);
        if (SNMPDelUser(name.c_str()) != 0) {
            fail("del",
                 "could not delete " + printable(name) + " (no such user, or a file could not be changed)");
            return exit_failed;
        }
        std::printf("deleted %s (its createUser line is kept; 'del %s --purge' erases it)\n", name.c_str(),
                    name.c_str());
        std::fflush(stdout);
        std::fputs(reload_reminder, stderr);
        return exit_ok;
    }
    std::printf("erasing %s: this stops the SNMP agent, deletes the user and starts the agent again\n",
                printable(name).c_str());
    std::fflush(stdout);
    // The full erase the library documents. The delete's -1 is expected for
    // a user an earlier delete removed (its block is gone, but the agent
    // wrote its store line back when it stopped): the steps after it finish
    // the job either way.
    stop_snmp();
    SNMPDelUser(name.c_str());
    const bool erased = DelUserFromSnmpdConf(name.c_str()) == 0 && removeCreateUserEntry(name.c_str()) == 0 &&
                        InitBackupConf() == 0;
    start_snmp();
    std::fflush(stdout);
    if (!erased) {
        fail("del", "could not erase " + printable(name) + " from every file; the agent was started again");
        return exit_failed;
    }
    std::printf("erased %s; the agent is started again\n", name.c_str());
    return exit_ok;
}

// ---- Reading settings -------------------------------------------------------------

// Why the settings file cannot be read, or empty when it can.
std::string settings_file_problem() {
    if (std::FILE* f = std::fopen(settings_path, "r")) {
        std::fclose(f);
        return "";
    }
    return std::string("cannot read ") + settings_path + ": " + std::strerror(errno);
}

int run_show(const Parsed& p) {
    const std::string& name = p.positional[0];
    unsigned char settings[4] = {0, 0, 0, 0};
    std::fflush(stdout);
    if (GetSNMPUser(name.c_str(), settings) != 0) {
        std::string problem = settings_file_problem();
        fail("show", problem.empty() ? "no such user: " + printable(name) : problem);
        return exit_failed;
    }
    std::printf("user    %s\n", name.c_str());
    std::printf("status  %s\n", shown_code(status_word, settings[0]).c_str());
    std::printf("access  %s\n", shown_code(access_word, settings[1]).c_str());
    std::printf("auth    %s\n", shown_code(auth_word, settings[2]).c_str());
    std::printf("priv    %s\n", shown_code(priv_word, settings[3]).c_str());
    return exit_ok;
}

// A value of the settings file in words when it is a known code, else as
// written.
std::string shown_value(const char* (*word)(int), const char* value) {
    if (value == nullptr) {
        return "-";
    }
    std::string_view v = value;
    if (!v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string_view::npos) {
        if (const char* w = word(std::stoi(std::string(v)))) {
            return w;
        }
    }
    return printable(v);
}

int run_list(const Parsed&) {
    if (std::string problem = settings_file_problem(); !problem.empty()) {
        fail("list", problem);
        return exit_failed;
    }
    dictionary* d = iniparser_load(settings_path);
    if (d == nullptr) {
        fail("list", std::string("cannot parse ") + settings_path);
        return exit_failed;
    }
    struct Key {
        const char* key;
        const char* (*word)(int);
    };
    static const Key known[] = {{"snmpstatus", status_word},
                                {"snmpaccess", access_word},
                                {"authprotocol", auth_word},
                                {"privprotocol", priv_word}};
    struct Row {
        std::string user, cells[4], others;
    };
    std::vector<Row> rows;
    size_t width = 4;
    for (int s = 0; s < iniparser_getnsec(d); ++s) {
        const char* section = iniparser_getsecname(d, s);
        if (section == nullptr) {
            continue;
        }
        Row row;
        row.user = printable(section);
        for (size_t k = 0; k < 4; ++k) {
            std::string key = std::string(section) + ":" + known[k].key;
            row.cells[k] = shown_value(known[k].word, iniparser_getstring(d, key.c_str(), nullptr));
        }
        int nkeys = iniparser_getsecnkeys(d, section);
        std::vector<const char*> keys(static_cast<size_t>(nkeys > 0 ? nkeys : 0));
        if (nkeys > 0 && iniparser_getseckeys(d, section, keys.data()) != nullptr) {
            for (const char* full : keys) {
                std::string_view key = std::string_view(full).substr(std::strlen(section) + 1);
                bool is_known = false;
                for (const auto& k : known) {
                    is_known = is_known || key == k.key;
                }
                if (!is_known) {
                    const char* value = iniparser_getstring(d, full, "");
                    row.others += "  " + printable(key) + "=" + printable(value ? value : "");
                }
            }
        }
        width = std::max(width, row.user.size());
        rows.push_back(std::move(row));
    }
    iniparser_freedict(d);
    if (rows.empty()) {
        std::printf("no users in %s\n", settings_path);
        return exit_ok;
    }
    const int w = static_cast<int>(width);
    size_t auth_width = 4;  // "SHA-512" widens the column
    for (const auto& r : rows) {
        auth_width = std::max(auth_width, r.cells[2].size());
    }
    const int aw = static_cast<int>(auth_width);
    std::printf("%-*s  %-8s  %-10s  %-*s  %s\n", w, "USER", "STATUS", "ACCESS", aw, "AUTH", "PRIV");
    for (const auto& r : rows) {
        std::printf("%-*s  %-8s  %-10s  %-*s  %s%s\n", w, r.user.c_str(), r.cells[0].c_str(),
                    r.cells[1].c_str(), aw, r.cells[2].c_str(), r.cells[3].c_str(), r.others.c_str());
    }
    return exit_ok;
}

// ---- The agent ---------------------------------------------------------------------

int run_agent(const Parsed& p) {
    const std::string& action = p.positional[0];
    std::fflush(stdout);
    if (action == "start") {
        start_snmp();
        std::printf("agent started\n");
    } else if (action == "stop") {
        stop_snmp();
        std::printf("agent stopped\n");
    } else if (action == "reload") {
        reload_snmp();
        std::printf("agent reloaded\n");
    } else if (action == "restart") {
        TavrinSNMPRestart();
        std::printf("agent restart started in the background\n");
    } else {
        fail("agent", "unknown action " + option_name(action) + " (start, stop, reload or restart)");
        return exit_usage;
    }
    return exit_ok;
}

// ---- The controller's configuration ---------------------------------------------------

// A field of the record as text, up to its first zero byte.
template <size_t N>
std::string_view field_text(const char (&field)[N]) {
    return std::string_view(field, strnlen(field, N));
}

// Prints "label  value" for a secret: stars, or (with --show-secrets) the
// text, written straight to the terminal from a buffer that is then cleared.
template <size_t N>
void print_secret(const char* label, const char (&field)[N], bool show) {
    if (!show) {
        std::printf("%-22s********\n", label);
        return;
    }
    char line[64 + 4 * N];
    size_t used = static_cast<size_t>(std::snprintf(line, sizeof line, "%-22s", label));
    static const char digits[] = "0123456789abcdef";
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

int run_controller_config(const Parsed& p) {
    SNMPConfigRecord record;
    std::memset(&record, 0, sizeof record);
    std::fflush(stdout);
    if (TavrinGetSNMPUsercfg(&record) != 0) {
        explicit_bzero(&record, sizeof record);
        fail("controller-config", "could not get the controller's SNMP configuration over IPMI");
        return exit_failed;
    }
    std::printf("controller SNMP configuration\n");
    print_secret("read-only community", record.ro_community, p.show_secrets);
    print_secret("read-write community", record.rw_community, p.show_secrets);
    std::printf("%-22s%s\n", "SNMPv3 user", printable(field_text(record.user_name)).c_str());
    print_secret("auth password", record.auth_password, p.show_secrets);
    print_secret("priv password", record.priv_password, p.show_secrets);
    std::printf("setting bytes (offset: value)\n");
    const std::pair<int, uint8_t> settings[] = {
        {0, record.setting_0},   {1, record.setting_1},   {36, record.setting_36},  {37, record.setting_37},
        {38, record.setting_38}, {39, record.setting_39}, {105, record.setting_105}};
    for (const auto& [offset, value] : settings) {
        std::printf("  %3d: 0x%02x (%u)\n", offset, value, value);
    }
    explicit_bzero(&record, sizeof record);
    return exit_ok;
}

// ---- Commands -------------------------------------------------------------------------

const Command commands[] = {
    {"add",
     "usage: snmpusers add NAME --access ro|rw --auth AUTH --priv PRIV [--priv-password]\n"
     "\n"
     "Adds the user NAME, or replaces it with a new password and new settings.\n"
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
     "\n"
     "The Redfish names are taken too: HMAC_MD5, HMAC_SHA96, HMAC128_SHA224,\n"
     "HMAC192_SHA256, HMAC256_SHA384, HMAC384_SHA512; CBC_DES, CFB128_AES128,\n"
     "CFB128_AES192, CFB128_AES256. AES-192 and AES-256 are net-snmp's AES-192 and\n"
     "AES-256 (Blumenthal), not AES-192-C and AES-256-C.\n"
     "\n"
     "Then run 'snmpusers agent reload'.\n",
     run_add, 1, "user name", true, false, false, true},
    {"change",
     "usage: snmpusers change NAME --access ro|rw --auth AUTH --priv PRIV\n"
     "\n"
     "Changes the user NAME without a new password: its keys are kept, its access\n"
     "is rewritten, and its privacy protocol is switched when one is given (a\n"
     "longer key, as AES-128 to AES-256, is derived again by the agent from the\n"
     "user's createUser line; without one the change is refused).\n"
     "Nothing is read from standard input. Also gives a deleted user (one whose\n"
     "createUser line was kept) its access back.\n"
     "\n"
     "  --access ro|rw            read-only or read-write\n"
     "  --auth AUTH               the user's authentication protocol (see add)\n"
     "  --priv PRIV               privacy protocol (see add)\n"
     "\n"
     "Then run 'snmpusers agent reload'.\n",
     run_change, 1, "user name", true, false, false},
    {"del",
     "usage: snmpusers del NAME [--purge]\n"
     "\n"
     "Deletes the user NAME: its access lines, its keys in the agent's store and\n"
     "its settings. Its createUser line is kept, and a running agent keeps knowing\n"
     "the user (it refuses its requests after a reload). Then run\n"
     "'snmpusers agent reload'.\n"
     "\n"
     "  --purge   erase the user completely: stop the agent, delete the user,\n"
     "            remove its createUser line, start the agent. The agent then\n"
     "            answers \"Unknown user name\". Changes not yet reloaded are lost\n"
     "            by the stop: reload first.\n",
     run_del, 1, "user name", false, true, false},
    {"show",
     "usage: snmpusers show NAME\n"
     "\n"
     "Shows the settings of the user NAME in /conf/snmpcfg.conf: status, access,\n"
     "authentication and privacy protocol. Exit status 1 when there is no such user.\n",
     run_show, 1, "user name", false, false, false},
    {"list",
     "usage: snmpusers list\n"
     "\n"
     "Lists every section of /conf/snmpcfg.conf (one per user; names as stored,\n"
     "in lower case) with its settings. Keys other than the four settings are\n"
     "shown as key=value after them.\n",
     run_list, 0, "", false, false, false},
    {"agent",
     "usage: snmpusers agent start|stop|reload|restart\n"
     "\n"
     "Runs the agent's init script /etc/init.d/netsnmp.\n"
     "  start, stop, reload   and waits for it\n"
     "  restart               in the background, returning at once\n"
     "\n"
     "Reload after every add, change or del before a stop or restart: the agent\n"
     "writes the users it holds over its store when it stops, so a change it has\n"
     "not reloaded is lost.\n",
     run_agent, 1, "action (start, stop, reload or restart)", false, false, false},
    {"controller-config",
     "usage: snmpusers controller-config [--show-secrets]\n"
     "\n"
     "Asks the controller for its own SNMP configuration over a local IPMI session\n"
     "and shows it: communities, SNMPv3 user, passwords and the setting bytes by\n"
     "their offset in the record.\n"
     "\n"
     "  --show-secrets   show the communities and passwords instead of stars\n",
     run_controller_config, 0, "", false, false, true},
    {"help", "usage: snmpusers help [COMMAND]\n\nDescribes the tool, or a command.\n", nullptr, 0, "", false,
     false, false},
};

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
    return command->run(*parsed);
}
