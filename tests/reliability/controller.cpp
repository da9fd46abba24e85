// SPDX-License-Identifier: Apache-2.0
#include "controller.hpp"

#include <iniparser/iniparser.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "agent_fixture.hpp"
#include "snmpusers.h"

namespace fs = std::filesystem;
using namespace harness;

namespace controller {

// Builds a controller's files for the reliability tests and judges what a library call left of
// them when faults were injected. clean_run lays the files out, runs an operation once under a
// default plan and keeps its states, call records and answer. run performs an operation under a
// given fault plan, and verify holds the resulting files, result, output, leftovers and
// descriptors against that clean run. The commit order in each Operation ties these together: an
// interrupted call may leave the first files new and the later ones old, but no other mixture.
bool quick() { return std::getenv("SNMPUSERS_RELIABILITY_QUICK") != nullptr; }

// The first call only creates the mount points; later calls unmount the old file systems first, so
// each call starts with empty ones. conf_options goes to tmpfs as its mount data, which lets a
// caller bound the size of /conf. A failed ASSERT returns from this function alone, so the caller
// has to look for a fatal failure itself.
void mount_file_systems(const char* conf_options) {
    static bool mounted = false;
    if (!mounted) {
        for (const char* dir : {"/conf", "/var"}) {
            fs::create_directories(dir);
        }
        mounted = true;
    } else {
        ::umount("/conf");
        ::umount("/var");
    }
    ASSERT_EQ(::mount("conf", "/conf", "tmpfs", 0, conf_options), 0) << "tmpfs on /conf";
    ASSERT_EQ(::mount("var", "/var", "tmpfs", 0, "size=16m"), 0) << "tmpfs on /var";
    // A new tmpfs is empty, so these directories have to be made again after every mount.
    fs::create_directories("/conf/snmp");
    fs::create_directories("/var/tmp");
}

namespace {

// One row feeds the users file, the agent's store and the settings file, so its fields have to
// agree with each other. For example, a status of 0 in settings also makes the users file carry a
// disabled block instead of a live one.
struct User {
    std::string name;
    std::string directive_rest;  // empty: no createUser directive
    bool read_only;
    // Two values are special: "lone" gives a single rouser line in place of an access block, and
    // "noauth" gives a store line with an empty authentication key.
    std::string level;           // empty: no access block
    std::string priv;            // privacy protocol in the store, empty for none
    std::string settings;        // "status access auth priv"
};

// The names and passwords cover awkward cases: "al" is the beginning of "alice", some names hold
// an underscore, dot or hyphen, and one password contains spaces. A row added here shows up in all
// three generated texts.
const std::vector<User>& users() {
    using fixture::aes;
    using fixture::des;
    static const std::vector<User> list = {
        {"al", "SHA alpass123 AES", false, "priv", aes, "1 2 1 2"},
        {"alice", "SHA alicepass1 AES", false, "priv", aes, "1 2 1 2"},
        {"bob_1", "MD5 bobpass12 DES", true, "priv", des, "1 1 2 1"},
        {"carol", "SHA carolpass1 ", false, "auth", "", "1 2 1 3"},
        {"dave.ops", "SHA davepass12 AES", true, "priv", aes, "1 1 1 2"},
        {"eve", "", false, "noauth", "", "1 2 3 3"},
        {"frank", "MD5 frankpass1 DES", true, "lone", des, "1 1 2 1"},
        {"grace", "SHA \"pass word 7\" AES", false, "priv", aes, "1 2 1 2"},
        {"heidi-2", "MD5 heidipass2 AES", true, "priv", aes, "0 1 2 2"},
        {"ivan", "SHA ivanpass12 DES", false, "priv", des, "1 2 1 1"},
        {"judy", "SHA judypass12 AES", true, "priv", aes, "1 1 1 2"},
        {"mallory9", "SHA mallorypass AES", false, "priv", aes, "1 2 1 2"},
    };
    return list;
}

// The settings string must hold four numbers in the order status, access, authentication, privacy.
// "1 2 1 2" becomes SNMPStatus=1, SNMPAccess=2, AUTHProtocol=1 and PrivProtocol=2.
std::string settings_section(const User& u) {
    unsigned s, a, au, p;
    std::sscanf(u.settings.c_str(), "%u %u %u %u", &s, &a, &au, &p);
    return "[" + u.name + "]\nSNMPStatus=" + std::to_string(s) + "\nSNMPAccess=" + std::to_string(a) +
           "\nAUTHProtocol=" + std::to_string(au) + "\nPrivProtocol=" + std::to_string(p) + "\n\n";
}

// Rows with a privacy protocol are left to the fixture; the others are written here with the
// no-privacy OID and an empty privacy key. Any level other than "noauth" gets the SHA OID,
// whatever protocol the row's directive names, so a row with MD5 and no privacy would not match
// its directive.
std::string store_line_of(const User& u) {
    if (!u.priv.empty()) {
        return fixture::store_line(u.name, u.priv);
    }
    std::string n = fixture::name_field(u.name);
    std::string auth = u.level == "noauth" ? ".1.3.6.1.6.3.10.1.1.1 \"\"" : ".1.3.6.1.6.3.10.1.1.3 0x0a1b2c3d4e5f6071";
    return "usmUser 1 3 0x80001f88807c0b1c5a2d0f6a6900000000 " + n + " " + n + " NULL " + auth +
           " .1.3.6.1.6.3.10.1.2.1 \"\" \"\"\n";
}

}  // namespace

// Writes the live files and both backups, and replaces the init script with one that reports a
// stopped agent. The same comment text pads the users file, the store and the settings.
void write_realistic_files(size_t padding) {
    std::string comment;
    // Each added line has 2 + 76 + 1 = 79 bytes and padding is a lower bound: 100 gives two lines,
    // 158 bytes, and 0 gives none.
    while (comment.size() < padding) {
        comment += "# " + std::string(76, '-') + "\n";
    }
    std::string users_text = "# SNMPv3 users of the management controller\n" + comment;
    std::string store = fixture::store_head + comment;
    std::string settings = comment + fixture::default_settings;
    for (const auto& u : users()) {
        users_text += "\ncreateUser " + u.name + " " + u.directive_rest + "\n";
        if (u.level == "lone") {
            users_text += "rouser " + u.name + " priv\n";
        } else if (u.settings.starts_with("0 ")) {
            users_text += fixture::disabled_block(u.name, u.read_only, u.level);  // as the library leaves it
        } else {
            users_text += fixture::access_block(u.name, u.read_only, u.level);
        }
        store += store_line_of(u);
        settings += settings_section(u);
    }
    store += "usmUser 1 3 0x80001f88807c0b1c5a2d0f6a6900000000 0x616c6963652d6f6c64 0x616c6963652d6f6c64 NULL "
             ".1.3.6.1.6.3.10.1.1.3 0x0a1b .1.3.6.1.6.3.10.1.2.4 0x0c0d \"\"\n";  // "alice-old"
    store += fixture::store_tail;
    write_file(users_file, users_text, 0600);
    write_file(agent_store, store, 0600);
    write_file(settings_file, settings, 0644);
    // The backups start with other content than the live files, so a fresh snapshot shows as a
    // change between the states before and after a call. With equal content, a snapshot that was
    // never taken would look the same as one that was.
    write_file(users_backup, "\ncreateUser alice SHA oldpass123 AES\n", 0600);
    write_file(store_backup, fixture::store_head + fixture::store_tail, 0600);
    write_stopped_agent_script();
}

// An absent file is kept as an empty optional, so a file that vanishes or appears makes two states
// differ. Only contents are recorded, not modes or owners.
State capture() {
    State s;
    for (const char* path : {users_file, agent_store, settings_file, users_backup, store_backup}) {
        s.files[path] = read_file(path);
    }
    return s;
}

// Removing first makes a file that was absent in the state absent again. Modes are chosen by path,
// since a State does not hold them, and files outside the state, such as leftovers, stay where
// they are.
void restore(const State& state) {
    for (const auto& [path, content] : state.files) {
        std::error_code ec;
        fs::remove(path, ec);
        if (content) {
            write_file(path, *content, path == settings_file ? 0644 : 0600);
        }
    }
}

std::string describe(const State& state) {
    std::string text;
    for (const auto& [path, content] : state.files) {
        text += "--- " + path + (content ? ":\n" + *content : std::string(" (absent)\n"));
    }
    return text;
}

// The iterator does not descend, so each directory is named separately; one that cannot be opened
// contributes nothing.
std::vector<std::string> leftovers() {
    std::vector<std::string> found;
    for (const char* dir : {"/conf", "/conf/snmp", "/var/tmp", "/var"}) {
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(dir, ec)) {
            // With position 0, rfind can match at the start only, so this is a prefix test.
            if (entry.path().filename().string().rfind(".#", 0) == 0) {
                found.push_back(entry.path().string());
            }
        }
    }
    return found;
}

// Gives one "number -> target" text per descriptor, so that a descriptor closed and reopened on
// another file is noticed as well as one left open.
std::vector<std::string> open_descriptors() {
    std::vector<std::string> fds;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        char target[4096];
        ssize_t n = ::readlink(entry.path().c_str(), target, sizeof target - 1);
        std::string where = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
        // Walking the directory opens a descriptor of its own, whose target reads like
        // /proc/1234/fd with the process number in place of self. It is therefore recognised by
        // its two ends.
        if (where.size() > 3 && where.compare(where.size() - 3, 3, "/fd") == 0 &&
            where.rfind("/proc/", 0) == 0) {
            continue;  // the listing's own descriptor
        }
        fds.push_back(entry.path().filename().string() + " -> " + where);
    }
    // Directory order is not fixed, and verify compares two of these lists element by element.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Splits one line into words, dropping quotes and the backslash of an escaped character. The line
// createUser grace SHA "pass word 7" AES gives five tokens, the fourth being pass word 7 with
// quoted set. A closing quote ends its token at once, so "a"b gives two.
std::vector<AgentToken> agent_tokens(std::string_view line) {
    std::vector<AgentToken> tokens;
    size_t i = 0;
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    auto skip_white = [&] {
        while (i < line.size() && space(line[i])) {
            ++i;
        }
        // The # is looked for between tokens only: al#x stays one word, while a # after white
        // space ends the line.
        return i < line.size() && line[i] != '#';
    };
    while (skip_white()) {
        AgentToken token{"", false};
        if (line[i] == '"' || line[i] == '\'') {
            char quote = line[i++];
            token.quoted = true;
            while (i < line.size() && line[i] != quote) {
                // A backslash that is the last character has nothing to escape and is kept as
                // itself.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token.value += line[i++];
            }
            // A quote that is never closed runs to the end of the line, and then there is no
            // closing character to step over.
            if (i < line.size()) {
                ++i;
            }
        } else {
            while (i < line.size() && !space(line[i])) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token.value += line[i++];
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Blank and comment lines yield no tokens and disappear, and the quoted flag is dropped, so "al"
// and al compare equal. The order of the remaining lines is kept and counts in a comparison.
std::vector<std::vector<std::string>> agent_view(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) {
            end = text.size();
        }
        auto tokens = agent_tokens(std::string_view(text).substr(start, end - start));
        if (!tokens.empty()) {
            std::vector<std::string> values;
            for (auto& t : tokens) {
                values.push_back(t.value);
            }
            lines.push_back(std::move(values));
        }
        start = end + 1;
    }
    return lines;
}

namespace {
int quiet(const char*, ...) { return 0; }
}  // namespace

// Sections map to an empty string and keys, in the form section:key, to their values. Being a map,
// the result does not depend on the order in the text; it is empty as an optional when iniparser
// refuses the text.
std::optional<std::map<std::string, std::string>> ini_view(const std::string& text) {
    // A file of this process alone (workers run side by side).
    int fd = ::memfd_create("ini-view", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "memfd";
        return std::nullopt;
    }
    iniparser_set_error_callback(quiet);
    // Opening the descriptor through /proc gives a new file description that starts at offset 0,
    // so the position left by the write does not matter.
    dictionary* d = iniparser_load(("/proc/self/fd/" + std::to_string(fd)).c_str());
    // Null puts iniparser's own error output back.
    iniparser_set_error_callback(nullptr);
    ::close(fd);
    if (d == nullptr) {
        return std::nullopt;
    }
    std::map<std::string, std::string> entries;
    for (int s = 0; s < iniparser_getnsec(d); ++s) {
        const char* section = iniparser_getsecname(d, s);
        entries[section] = "";
        int n = iniparser_getsecnkeys(d, section);
        // At least one element is allocated, so a section without keys needs no special case here.
        std::vector<const char*> keys(static_cast<size_t>(n > 0 ? n : 1));
        if (n > 0 && iniparser_getseckeys(d, section, keys.data()) != nullptr) {
            for (int k = 0; k < n; ++k) {
                const char* value = iniparser_getstring(d, keys[static_cast<size_t>(k)], "");
                entries[keys[static_cast<size_t>(k)]] = value != nullptr ? value : "<no value>";
            }
        }
    }
    iniparser_freedict(d);
    return entries;
}

// Compares the live files by what they say: spacing and comments may differ, but a file has to be
// present in both states or absent in both. Settings are compared as sections and keys, the other
// files as lines of tokens.
bool same_meaning(const State& a, const State& b) {
    for (const auto& path : live_files()) {
        const auto& x = a.files.at(path);
        const auto& y = b.files.at(path);
        if (x.has_value() != y.has_value()) {
            return false;
        }
        if (!x) {
            continue;
        }
        if (path == settings_file ? ini_view(*x) != ini_view(*y) : agent_view(*x) != agent_view(*y)) {
            return false;
        }
    }
    return true;
}

namespace {
// A caller's dictionary of two sections, made and released outside the
// count: only the library's own calls are faulted.
int dump_changed_settings() {
    dictionary* settings = nullptr;
    {
        // The scope ends before DumpToIniFile runs, so that call is subject to the plan while the
        // building of its argument is not.
        faults::Suspend quiet;
        settings = dictionary_new(0);
        for (const char* section : {"root", "alice"}) {
            // iniparser counts a section only when an entry with its bare name exists, so the
            // section is set before its keys.
            iniparser_set(settings, section, nullptr);
            for (const char* key : {"SNMPStatus", "SNMPAccess", "AUTHProtocol", "PrivProtocol"}) {
                iniparser_set(settings, (std::string(section) + ":" + key).c_str(), "1");
            }
        }
    }
    int result = DumpToIniFile(settings);
    faults::Suspend quiet;
    iniparser_freedict(settings);
    return result;
}
}  // namespace

// Status 3 is the usual init script answer for a program that is not running. A restart leaves a
// line in /tmp/restarts, and actions without a branch, such as start and stop, exit with 0.
void write_stopped_agent_script() {
    write_file(init_script,
               "#!/bin/sh\n"
               "case \"$1\" in\n"
               "status) exit 3 ;;\n"
               "reload) exit 7 ;;\n"
               "restart) echo restarted >> /tmp/restarts ;;\n"
               "esac\n"
               "exit 0\n",
               0755);
}

namespace {

// The list's records, as text, kept from the last call.
std::string last_listing;

// Turns each whole record into hex, so two listings are equal only when their records match byte
// for byte. The text is cleared first, so a failed call leaves an empty listing and not that of an
// earlier run.
int list_users() {
    SNMPUserRecord records[32];
    uint32_t count = 0;
    int result = SNMPListUsers(records, 32, &count);
    faults::Suspend quiet;
    last_listing.clear();
    for (uint32_t i = 0; result == 0 && i < count && i < 32; ++i) {
        last_listing += harness::hex(&records[i], sizeof records[i]) + "\n";
    }
    return result;
}

// The snapshots, then the files of an add (and a change without a password)
// and of a delete, as docs/reliability.md gives their commit orders.
const std::vector<std::string> add_order = {users_backup, store_backup, agent_store, users_file, settings_file};
// The last two files stand the other way round from the add: the settings change before the users
// file does.
const std::vector<std::string> delete_order = {users_backup, store_backup, agent_store, settings_file,
                                               users_file};
const std::vector<std::string> apply_order = {users_backup, store_backup, agent_store, users_file};
const std::vector<std::string> settings_only = {settings_file};
// The erase takes its snapshots last, of the files without the user.
const std::vector<std::string> erase_order = {agent_store, settings_file, users_file, users_backup, store_backup};

}  // namespace

// The first flag says that a result of 0 promises fresh backups, the second that the call may go
// on without a snapshot. Rows that name a user take alice, who is in the files, or zed, who is
// not.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> list = {
        {"SetSNMPConfig (existing section)", [] { return SetSNMPConfig("alice", SNMP_USER_SETTINGS(1, 1, 2, 1)); }, settings_only, false, false},
        {"SetSNMPConfig (new section)", [] { return SetSNMPConfig("zed", SNMP_USER_SETTINGS(1, 2, 1, 2)); }, settings_only, false, false},
        {"DelFromSNMPConfig", [] { return DelFromSNMPConfig("alice"); }, settings_only, false, false},
        {"createDefaultSNMPConfFile", [] { return createDefaultSNMPConfFile(); }, settings_only, false, false},
        {"DumpToIniFile", [] { return dump_changed_settings(); }, settings_only, false, false},
        {"InitBackupConf", [] { return InitBackupConf(); }, {users_backup, store_backup}, true, false},
        {"DelUserFromSnmpUserConf", [] { return DelUserFromSnmpUserConf("alice"); }, {users_file}, false, false},
        // Reports a snapshot it cannot take and goes on.
        {"DelUserFromSnmpUserConf_createUser", [] { return DelUserFromSnmpUserConf_createUser("alice"); },
         {users_backup, store_backup, users_file}, false, true},
        {"removeCreateUserEntry", [] { return removeCreateUserEntry("alice"); }, {users_file}, false, false},
        {"DelUserFromSnmpdConf", [] { return DelUserFromSnmpdConf("alice"); }, {agent_store}, false, false},
        {"ModUserSnmpdConf", [] { return ModUserSnmpdConf("alice", 1, 0); }, {agent_store}, false, false},
        // The delete, like the add, goes on without a snapshot it cannot take.
        {"DelSNMPUser", [] { return DelSNMPUser("alice"); }, delete_order, false, true},
        {"AddSNMPUserPwd (password)", [] { return AddSNMPUserPwd("alice", "n3w Pass\"word", 1, 1, 0); }, add_order, false, true},
        {"AddSNMPUserPwd (no password)", [] { return AddSNMPUserPwd("alice", "", 1, 0, 0); }, add_order, false, true},
        {"SNMPAddUser (new user)", [] { return SNMPAddUser("zed", "zedpass12", 1, 5, 5); }, add_order, false, true},
        {"SNMPAddUserPasswords", [] { return SNMPAddUserPasswords("alice", "alicepass9", "alicepriv9", 2, 1, 2); },
         add_order, false, true},
        // A kill between two of its files is finished by the next call.
        {"SNMPEraseUser", [] { return SNMPEraseUser("alice"); }, erase_order, false, true},
        // With the agent stopped the apply edits the store and reports the
        // agent not running: for the files that is the whole of its work.
        {"SNMPApplyUsers (agent stopped)",
         [] {
             // Only the error for a stopped agent becomes 0, which makes verify demand the whole
             // change on disk; any other failure keeps its result.
             const int result = SNMPApplyUsers();
             return result != 0 && SNMPUsersLastError() == SNMPUSERS_ERROR_AGENT_NOT_RUNNING ? 0 : result;
         },
         apply_order, false, true},
    };
    return list;
}

// Adds two calls with an empty order, for which a change to any of the captured files is a
// problem.
const std::vector<Operation>& swept_operations() {
    static const std::vector<Operation> list = [] {
        std::vector<Operation> all = operations();
        // The listing changes no file, so its answer is the only thing that shows whether a result
        // of 0 was earned.
        all.push_back({"SNMPListUsers", list_users, {}, false, false, [] { return last_listing; }});
        all.push_back({"TavrinSNMPRestart", [] { return TavrinSNMPRestart(); }, {}, false, false});
        return all;
    }();
    return list;
}

// A null plan runs the call with no fault counting started here.
Outcome run(const Operation& op, const faults::Plan* plan) {
    Outcome r;
    auto out = harness::capture([&] {
        if (plan != nullptr) {
            // Counting starts inside the capture and stops before it ends, so the work of
            // redirecting the output is not counted or faulted.
            faults::start(*plan);
        }
        r.result = op.call();
        if (plan != nullptr) {
            faults::stop();
        }
    });
    r.out = out.out + out.err;
    return r;
}

// Accepts a state when each file holds its old or its new content as a whole and the new ones form
// an unbroken beginning of the commit order. With skipped_snapshots set, an operation with
// optional snapshots may have its backups old or new in any combination.
bool CleanRun::allows(const State& s, bool skipped_snapshots) const {
    for (const auto& [path, content] : s.files) {
        if (content != before.files.at(path) && content != after.files.at(path)) {
            return false;  // torn, or a content of no state of the order
        }
    }
    // Past the first file of the order that still holds its old content,
    // no file may hold its new one.
    bool stopped = false;
    // For an add, a new store with an old users file is allowed, but if the settings are new as
    // well the state is refused: the users file set stopped, and the settings come after it.
    for (const auto& path : op->order) {
        const bool snapshot = path == users_backup || path == store_backup;
        if (skipped_snapshots && snapshot && op->snapshots_optional) {
            continue;
        }
        // A file the operation leaves alone equals both its old and new content, so it says
        // nothing about progress and must not set stopped.
        const bool changes = before.files.at(path) != after.files.at(path);
        const bool is_new = changes && s.files.at(path) == after.files.at(path);
        if (stopped && is_new) {
            return false;
        }
        stopped = stopped || (changes && !is_new);
    }
    return true;
}

// Tests the documented order against the clean run itself, before that run serves as a measure for
// faulted ones.
std::vector<std::string> CleanRun::order_problems() const {
    std::vector<std::string> problems;
    for (const auto& [path, content] : after.files) {
        if (content != before.files.at(path) &&
            std::find(op->order.begin(), op->order.end(), path) == op->order.end()) {
            problems.push_back(path + " changes but is not in the documented order");
        }
    }
    for (size_t i = 0; i < states.size(); ++i) {
        // Snapshots are held to the order here, since this run has no fault that would excuse a
        // missing one.
        if (!allows(states[i], false)) {
            problems.push_back("state " + std::to_string(i) + " of the clean run is not allowed:\n" +
                               classify(states[i]));
        }
    }
    return problems;
}

// Names only the kind of content each file holds, never the content, which keeps reports short
// even with large padding.
std::string CleanRun::classify(const State& s) const {
    std::string text;
    for (const auto& [path, content] : s.files) {
        const bool is_before = content == before.files.at(path);
        const bool is_after = content == after.files.at(path);
        const char* where = is_before && is_after ? "unchanged" : is_before ? "as before" : is_after ? "as after"
                                                                              : "neither as before nor as after";
        text += "    " + path + ": " + where + "\n";
    }
    return text;
}

namespace {
// Compares bytes, unlike same_meaning, and leaves the backups out.
bool live_files_equal(const State& a, const State& b) {
    for (const auto& path : live_files()) {
        if (a.files.at(path) != b.files.at(path)) {
            return false;
        }
    }
    return true;
}
}  // namespace

// Collects every problem instead of stopping at the first; an empty list means the run passed. The
// run must have started from the files in clean.before, and descriptors_before must have been
// taken in the same process.
std::vector<std::string> verify(const Operation& op, const CleanRun& clean, const Outcome& r, const State& after,
                                const std::vector<std::string>& descriptors_before,
                                const std::vector<std::string>& refused) {
    std::vector<std::string> problems;
    if (r.result != 0 && r.result != -1) {
        problems.push_back("result " + std::to_string(r.result));
    }
    // This holds for failures too: -1 may leave part of the change on disk, as long as the files
    // that did change come first in the order.
    if (!clean.allows(after, true)) {
        problems.push_back("files in a state the commit order does not allow:\n" + clean.classify(after));
    }
    if (r.result == 0 && !live_files_equal(after, clean.after)) {
        problems.push_back("0 without the whole change on disk:\n" + clean.classify(after));
    }
    // The check above ignores backups because some calls succeed without them; where the backups
    // are the promised result, the whole state has to match.
    if (r.result == 0 && op.backs_up && after != clean.after) {
        problems.push_back("0 without fresh backups");
    }
    if (r.result == 0 && op.answer && op.answer() != clean.answer) {
        problems.push_back("0 with another answer than the clean run's");
    }
    if (r.result == -1 && (r.out.empty() || r.out.back() != '\n')) {
        problems.push_back("-1 without a diagnostic");
    }
    for (const auto& left : leftovers()) {
        // Paths listed in refused are leftovers the caller expects, so they are not reported.
        if (std::find(refused.begin(), refused.end(), left) == refused.end()) {
            problems.push_back("left behind: " + left);
        }
    }
    if (open_descriptors() != descriptors_before) {
        problems.push_back("descriptor left open");
    }
    return problems;
}

// Must run before any faulted run of the same operation is judged, with the same padding, because
// verify compares contents byte by byte.
CleanRun clean_run(const Operation& op, size_t padding) {
    // libcrypto reads its configuration once per process, at the first key
    // derivation. Read here, before anything is counted, so that the counted
    // run and every child forked after it make the same calls.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    CleanRun clean;
    clean.op = &op;
    fresh_root();
    write_realistic_files(padding);
    clean.before = capture();
    // Starting with the state before the call gives the hook something to compare with, and puts
    // that state under the order check too.
    clean.states = {clean.before};
    faults::after_each_call([&] {
        State now = capture();
        // Many calls change no file, so a state is kept only when it differs from the one before
        // it.
        if (now != clean.states.back()) {
            clean.states.push_back(now);
        }
    });
    faults::Plan counting;
    clean.result = run(op, &counting).result;
    // The hook refers to the local clean, so it has to be removed before this function returns.
    faults::after_each_call({});
    clean.calls = faults::calls();
    clean.records = faults::call_records();
    clean.after = capture();
    if (op.answer) {
        // Read before another listing runs, because only the last listing is kept.
        clean.answer = op.answer();
    }
    return clean;
}

}  // namespace controller
