// SPDX-License-Identifier: Apache-2.0
// SNMPListUsers: every user the three files hold, as the agent sees it, with
// a flag for the users the files disagree about.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent_protocols.hpp"
#include "ascii_case.hpp"
#include "agent_tokens.hpp"
#include "change_lock.hpp"
#include "diagnostics.hpp"
#include "hex_text.hpp"
#include "ini_adapter.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "line_filter.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "secret_buffers.hpp"
#include "settings_text.hpp"
#include "snmpusers.h"
#include "store_lines.hpp"
#include "user_mentions.hpp"
#include "users_file_lines.hpp"
#include "user_name.hpp"
#include "user_ops.hpp"
#include "users_form.hpp"

namespace snmpusers {
namespace {

constexpr const char* operation_name = "SNMPListUsers";

struct Protocols {
    std::optional<unsigned char> auth, priv;
};

struct Section {
    unsigned char status, access, auth, priv;
};

// What the files say about one name.
struct Found {
    std::string name;
    bool directive = false;
    bool clear_password = false;  // the directive holds a password, not keys
    bool group_line = false;
    bool disabled_block = false;  // the group line is the disabled group's
    int user_lines = 0;
    unsigned char access = 0;
    std::string level;
    bool store = false;
    Protocols from_directive, from_store;
    std::optional<Section> section;
    bool shares_section = false;  // another name folds to the same section
};

class Users {
public:
    Users() = default;
    // Gathers only what the files say about `only`.
    explicit Users(const UserName& only) : only_(&only) {}

    // The one user asked for; nullptr when every user is gathered.
    const UserName* only() const { return only_; }

    Found& at(const std::string& name) {
        if (only_ != nullptr && name != only_->view()) {
            ignored_ = Found{};
            return ignored_;
        }
        auto [it, added] = index_.try_emplace(name, found_.size());
        if (added) {
            found_.push_back(Found{});
            found_.back().name = name;
        }
        return found_[it->second];
    }
    std::vector<Found>& all() { return found_; }

private:
    const UserName* only_ = nullptr;
    Found ignored_;  // what is said of the names not asked for
    std::map<std::string, size_t> index_;
    std::vector<Found> found_;
};

std::string folded(std::string_view name) { return ascii_lowered(name); }

// Reads a file line by line; a missing file holds no lines. false (with the
// line and the code) when a file that is there cannot be read. For one user
// only the lines that may name it are visited (in the store also by its hex
// form): no other line can tell anything of it. The lines come in chunks
// through `buffer`, which the caller wipes (the users file and the store
// hold keys); `restart` tells the reader to forget the lines of a read of
// the store that a save of the agent made partial.
bool read_lines(const char* path, const Users& users, std::string_view hex, std::string& buffer,
                const std::function<void(std::string_view)>& visit, const std::function<void()>& restart,
                bool* exists = nullptr) {
    const ReadResult result = read_lines_of(path, buffer, [&](std::string_view lines) {
        if (users.only() != nullptr) {
            agent::for_each_line_mentioning(lines, *users.only(), hex, visit);
        } else {
            for_each_line(lines, visit);
        }
    }, restart);
    if (exists != nullptr) {
        *exists = result != ReadResult::missing;
    }
    switch (result) {
    case ReadResult::read:
    case ReadResult::missing:
        return true;
    case ReadResult::open_failed:
    case ReadResult::read_failed:
        break;
    }
    say(messages::settings_read, current_operation(), path);
    set_last_error(SNMPUSERS_ERROR_IO);
    return false;
}

// A passphrase where the library writes master keys ("-m"); a localized key
// ("-l") is no password either.
bool holds_password_in_clear(const std::vector<agent::Token>& tokens) {
    const agent::DirectiveFields f = agent::directive_fields(tokens);
    return (f.auth_secret && !f.auth_secret_is_localized_key && !f.auth_secret_is_master_key) ||
           (f.priv_secret && !f.priv_secret_is_key);
}

bool read_users_file(Users& users, bool& exists, std::string& buffer) {
    return read_lines(paths::users_file, users, {}, buffer, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        if (auto name = agent::directive_user(tokens)) {
            Found& f = users.at(*name);
            f.directive = true;
            f.clear_password = holds_password_in_clear(tokens);
            f.from_directive = {agent::directive_auth_code(tokens), agent::directive_priv_code(tokens)};
        } else if (auto group = agent::block_group_user(tokens)) {
            Found& f = users.at(*group);
            f.group_line = true;
            f.disabled_block = agent::is_disabled_group_line(tokens);
        } else if (auto user = agent::user_line(tokens)) {
            Found& f = users.at(user->name);
            ++f.user_lines;
            f.access = std::max(f.access, user->access);  // the agent grants the wider right
            f.level = user->level;
        }
    }, [] {}, &exists);
}

// The store's users are gathered apart and joined to the others once the
// read is whole, so that a read again drops what a partial one told.
bool read_store(Users& users, std::string& buffer) {
    const std::string hex = users.only() != nullptr ? hex_name(users.only()->view()) : std::string();
    auto fresh = [&] { return users.only() != nullptr ? Users(*users.only()) : Users(); };
    Users in_store = fresh();
    const bool read = read_lines(paths::agent_store, users, hex, buffer, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        if (auto name = agent::store_user(tokens)) {
            Found& f = in_store.at(*name);
            f.store = true;
            f.from_store = {agent::stored_auth_code(tokens), agent::stored_priv_code(tokens)};
        }
    }, [&] { in_store = fresh(); });
    for (const Found& stored : in_store.all()) {
        Found& f = users.at(stored.name);
        f.store = true;
        f.from_store = stored.from_store;
    }
    return read;
}

Section section_values(const _dictionary_* d, const std::string& section) {
    auto value = [&](const char* key) {
        return static_cast<unsigned char>(ini::get_int(d, (section + ":" + key).c_str(), 0));
    };
    return {value("snmpstatus"), value("snmpaccess"), value("authprotocol"), value("privprotocol")};
}

// The settings file's sections with their values. iniparser's dictionary
// looks every entry up one by one, which grows with the square of the file:
// where the scan reads the file with certainty, each section is handed to
// iniparser on its own, so that the whole read grows with the file. The
// whole file goes to iniparser only where the scan cannot tell.
// The values of one section from its regions: most without iniparser.
std::optional<Section> values_of_regions(std::string_view text, const std::vector<settings::Region>& regions,
                                         const std::string& name) {
    if (auto plain = settings::plain_section_values(text, regions)) {
        return Section{(*plain)[0], (*plain)[1], (*plain)[2], (*plain)[3]};
    }
    ini::Dictionary one;
    if (ini::parse(settings::regions_text(text, regions), one) != ini::LoadStatus::loaded) {
        return std::nullopt;
    }
    return section_values(one.get(), name);
}

// The values of the named sections the scan found in `text`.
bool values_of_sections(std::vector<std::pair<std::string, Section>>& out, const std::vector<std::string>& names,
                        std::string_view text, const std::vector<std::vector<settings::Region>>& regions) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (regions[i].empty()) {
            continue;
        }
        auto values = values_of_regions(text, regions[i], names[i]);
        if (!values) {
            return false;
        }
        out.emplace_back(names[i], *values);
    }
    return true;
}

// What a read of the settings file returns when opening it already decides:
// no file holds no sections (true), a file that cannot be read fails it.
std::optional<bool> result_unless_loaded(ini::LoadStatus status) {
    switch (status) {
    case ini::LoadStatus::missing:
        return true;
    case ini::LoadStatus::read_failed:
    case ini::LoadStatus::unparsable:
        return false;
    case ini::LoadStatus::loaded:
        break;
    }
    return std::nullopt;
}

// The sections of the given names (folded) with their values. The file is
// read in pieces and only those names' sections are kept, each read on its
// own, so that a file of many sections that are no user's costs its one pass
// over the lines and no more memory than a piece. A file the scan of the
// pieces cannot read (not plain text) is read whole and scanned again; it
// goes to iniparser only where that scan cannot tell.
bool settings_sections(std::vector<std::pair<std::string, Section>>& out, const std::vector<std::string>& names) {
    {
        ini::FilePieces pieces;
        if (auto done = result_unless_loaded(pieces.open(paths::settings_file))) {
            return *done;
        }
        bool read_failed = false;
        const auto scan = settings::scan_named_sections(pieces, names, read_failed);
        if (scan && scan->result == settings::ScanResult::certain) {
            return values_of_sections(out, names, scan->text, scan->regions);
        }
        if (read_failed || (scan && scan->result == settings::ScanResult::refused)) {
            return false;
        }
    }
    ini::FileText file;
    if (auto done = result_unless_loaded(ini::read_file(paths::settings_file, file))) {
        return *done;
    }
    const std::string_view text = file.view();
    const settings::NamedSections scan = settings::scan_named_sections(text, names);
    if (scan.result == settings::ScanResult::refused) {
        return false;
    }
    if (scan.result == settings::ScanResult::certain) {
        return values_of_sections(out, names, text, scan.regions);
    }
    ini::Dictionary dictionary;
    if (ini::parse(text, dictionary) != ini::LoadStatus::loaded) {
        return false;
    }
    for (const std::string& section : ini::section_names(dictionary.get())) {
        out.emplace_back(section, section_values(dictionary.get(), section));
    }
    return true;
}

// The section of one user, as settings_sections reads it for one name, by
// the scan for a single section: it compares each section line with the one
// name instead of folding every section's name to look it up, which at many
// sections costs more than the rest of the read. It reads the text whole.
bool one_user_section(std::optional<Section>& out, const std::string& name) {
    ini::FileText file;
    if (auto done = result_unless_loaded(ini::read_file(paths::settings_file, file))) {
        return *done;
    }
    const std::string_view text = file.view();
    const settings::SectionScan scan = settings::scan_sections(text, name, settings::ScanDepth::sections);
    switch (scan.result) {
    case settings::ScanResult::refused:
        return false;
    case settings::ScanResult::certain:
        if (!scan.regions.empty()) {
            out = values_of_regions(text, scan.regions, name);
            return out.has_value();
        }
        return true;
    case settings::ScanResult::uncertain:
        break;
    }
    ini::Dictionary dictionary;
    if (ini::parse(text, dictionary) != ini::LoadStatus::loaded) {
        return false;
    }
    const std::vector<std::string> sections = ini::section_names(dictionary.get());
    if (std::find(sections.begin(), sections.end(), name) != sections.end()) {
        out = section_values(dictionary.get(), name);
    }
    return true;
}

// Gives each user its section (matched ignoring case, as the settings file
// folds names). A section that no agent file names is no user: the default
// [root], and any other the agent knows nothing of.
bool read_settings(Users& users) {
    if (users.only() != nullptr && users.all().size() == 1) {
        // The one name asked for: the gathering admits no other spelling.
        Found& f = users.all().front();
        if (!one_user_section(f.section, folded(f.name))) {
            say(messages::settings_read, current_operation(), paths::settings_file);
            set_last_error(SNMPUSERS_ERROR_IO);
            return false;
        }
        return true;
    }
    std::map<std::string, std::vector<Found*>> by_section;
    for (Found& f : users.all()) {
        by_section[folded(f.name)].push_back(&f);
    }
    std::vector<std::string> names;
    names.reserve(by_section.size());
    for (const auto& entry : by_section) {
        names.push_back(entry.first);
    }
    std::vector<std::pair<std::string, Section>> sections;
    if (!settings_sections(sections, names)) {
        say(messages::settings_read, current_operation(), paths::settings_file);
        set_last_error(SNMPUSERS_ERROR_IO);
        return false;
    }
    for (const auto& entry : sections) {
        auto claimed = by_section.find(entry.first);
        if (claimed == by_section.end()) {
            continue;
        }
        for (Found* f : claimed->second) {
            f->section = entry.second;
            f->shares_section = claimed->second.size() > 1;
        }
    }
    return true;
}

bool is_foreign(const Found& f) { return f.store && !f.directive && !f.group_line && f.user_lines == 0; }

// The agent's protocols: its store decides once it holds the user, else the
// directive it will create the user from.
Protocols agent_protocols(const Found& f) {
    if (f.store) {
        return f.from_store;
    }
    if (f.directive) {
        return f.from_directive;
    }
    return {};
}

std::string level_of(unsigned char auth, unsigned char priv) {
    if (auth == 3) {
        return "noauth";
    }
    return priv == 3 ? "auth" : "priv";
}

bool agrees(const Found& f) {
    const Protocols agent = agent_protocols(f);
    if (!(f.directive || f.store) || f.user_lines != 1 || !f.section || f.shares_section || !agent.auth ||
        !agent.priv) {
        return false;
    }
    if (f.directive && f.store &&
        (f.from_directive.auth != f.from_store.auth || f.from_directive.priv != f.from_store.priv)) {
        return false;
    }
    const Section& s = *f.section;
    // A change of status is written to the block by the next add, delete or apply.
    const bool status_written = s.status == SNMP_STATUS_ENABLED   ? !f.disabled_block
                                : s.status == SNMP_STATUS_DISABLED ? f.disabled_block
                                                                   : false;
    return status_written && s.access == f.access && s.auth == *agent.auth &&
           s.priv == *agent.priv && f.level == level_of(*agent.auth, *agent.priv);
}

// A name with a zero byte cannot stand in the record's terminated text: it
// goes there escaped, so that "alice\0" is never taken for "alice".

// How much of `text` fits in `room` bytes, never cutting an escape in two.
size_t fitting_length(std::string_view text, size_t room, bool is_escaped) {
    size_t length = std::min(text.size(), room);
    if (is_escaped && length < text.size()) {
        size_t backslash = text.rfind('\\', length == 0 ? 0 : length - 1);
        if (backslash != std::string_view::npos && backslash + 4 > length) {
            length = backslash;
        }
    }
    return length;
}

SNMPUserRecord record_of(const Found& f, bool keep_snmp_rows) {
    SNMPUserRecord r;
    std::memset(&r, 0, sizeof r);
    const bool is_escaped = f.name.find('\0') != std::string::npos;
    const std::string name = is_escaped ? escaped_text(f.name) : f.name;
    const size_t length = fitting_length(name, sizeof r.name - 1, is_escaped);
    std::memcpy(r.name, name.data(), length);
    const Protocols agent = agent_protocols(f);
    r.status = f.section ? f.section->status : 0;
    r.access = f.access;
    r.auth = agent.auth ? *agent.auth : f.section ? f.section->auth : 0;
    r.priv = agent.priv ? *agent.priv : f.section ? f.section->priv : 0;
    auto flag = [](bool set, SNMPUserFlags bit) { return set ? static_cast<uint32_t>(bit) : 0u; };
    uint32_t flags = flag(f.directive, SNMP_USER_HAS_DIRECTIVE) | flag(f.user_lines > 0, SNMP_USER_HAS_ACCESS) |
                     flag(f.store, SNMP_USER_IN_STORE) | flag(f.section.has_value(), SNMP_USER_HAS_SETTINGS) |
                     flag(name.size() > length, SNMP_USER_NAME_CUT) | flag(is_escaped, SNMP_USER_NAME_ESCAPED) |
                     flag(f.section && f.section->status == SNMP_STATUS_DISABLED, SNMP_USER_DISABLED) |
                     flag(f.directive && f.clear_password, SNMP_USER_CLEAR_PASSWORD);
    if (is_foreign(f)) {
        // Not made by this library: flagged only when a section claims it.
        flags |= flag(true, SNMP_USER_FOREIGN) | flag(f.section.has_value(), SNMP_USER_INCONSISTENT) |
                 flag(!keep_snmp_rows, SNMP_USER_DROPPED_AT_APPLY);
    } else {
        flags |= flag(!agrees(f), SNMP_USER_INCONSISTENT);
    }
    r.flags = flags;
    return r;
}

int list_users(SNMPUserRecord* out, uint32_t capacity, uint32_t* count) {
    if (count == nullptr || (out == nullptr && capacity > 0)) {
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    // Shared: the three files are read together, and no change runs
    // meanwhile, so no flag reports a change half done.
    ChangeLock lock(LockMode::shared, operation_name);
    if (!lock.held()) {
        return -1;
    }
    Users users;
    bool users_file_exists = false;
    std::string buffer;  // the agent's files pass through it, keys and all
    WipeOnExit wipe_buffer(buffer);
    if (!read_users_file(users, users_file_exists, buffer) || !read_store(users, buffer) || !read_settings(users)) {
        return -1;
    }
    auto& found = users.all();
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    *count = static_cast<uint32_t>(found.size());
    if (out == nullptr) {
        return 0;  // a count only
    }
    if (found.size() > capacity) {
        say("%s: %zu users do not fit in %u records\n", operation_name, found.size(), capacity);
        set_last_error(SNMPUSERS_ERROR_TOO_SMALL);
        return -1;
    }
    // Without a users file the apply judges no store line (agent_apply.hpp).
    const bool keep_snmp_rows = keeps_snmp_rows(LibrarySettings::read()) || !users_file_exists;
    for (size_t i = 0; i < found.size(); ++i) {
        out[i] = record_of(found[i], keep_snmp_rows);
    }
    return 0;
}

}  // namespace

int find_user_record(const UserName& user, SNMPUserRecord& record) {
    ChangeLock lock(LockMode::shared, current_operation());
    if (!lock.held()) {
        return -1;
    }
    Users users(user);
    bool users_file_exists = false;
    std::string buffer;  // the agent's files pass through it, keys and all
    WipeOnExit wipe_buffer(buffer);
    if (!read_users_file(users, users_file_exists, buffer) || !read_store(users, buffer) || !read_settings(users)) {
        return -1;
    }
    if (users.all().empty()) {
        say(messages::no_such_user, current_operation(), user.c_str());
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
        return -1;
    }
    const bool keep_snmp_rows = keeps_snmp_rows(LibrarySettings::read()) || !users_file_exists;
    record = record_of(users.all().front(), keep_snmp_rows);
    return 0;
}

}  // namespace snmpusers

extern "C" SNMPUSERS_API int SNMPListUsers(SNMPUserRecord* users, uint32_t capacity, uint32_t* count) {
    snmpusers::Operation operation(snmpusers::operation_name);
    try {
        return operation.finish(snmpusers::list_users(users, capacity, count));
    } catch (...) {
        return operation.finish(-1);
    }
}
