// SPDX-License-Identifier: Apache-2.0
#include "users_file_blocks.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>

#include "agent_line_helpers.hpp"
#include "agent_views.hpp"
#include "snmpusers.h"
#include "users_file_lines.hpp"
#include "usm_keys.hpp"

namespace snmpusers::agent {

using namespace lines;

namespace {

// The master key of a password through the hash, in hex.
std::optional<usm::SecretHex> master_key_hex(usm::Hash hash, std::string_view password) {
    auto key = usm::password_to_key(hash, password);
    if (!key) {
        return std::nullopt;
    }
    return std::optional<usm::SecretHex>(std::in_place, *key);
}

}  // namespace

bool directive_text(SecretString& text, const UserName& user, const ProtocolRow& row,
                    std::string_view password, std::string_view priv_password) {
    text.append("\ncreateUser ");
    text.append(user.str());
    text.append(" ");
    if (row.auth_keyword == nullptr) {
        text.append("\n");
        return true;
    }
    auto hash = usm::hash_of_keyword(row.auth_keyword);
    if (!hash) {
        return false;
    }
    // One derivation serves both keys when the passwords are the same.
    auto auth_key = master_key_hex(*hash, password);
    if (!auth_key) {
        return false;
    }
    text.append(row.auth_keyword);
    text.append(" -m ");
    text.append(auth_key->view());
    text.append(" ");
    if (row.priv_keyword != nullptr) {
        // The privacy key is always written: without one the agent reuses
        // the localized authentication key, too short for AES-192 and
        // AES-256 after MD5, SHA-1 and SHA-224.
        std::optional<usm::SecretHex> own_priv_key;
        if (!priv_password.empty() && priv_password != password) {
            own_priv_key = master_key_hex(*hash, priv_password);
            if (!own_priv_key) {
                return false;
            }
        }
        text.append(row.priv_keyword);
        text.append(" -m ");
        text.append(own_priv_key ? own_priv_key->view() : auth_key->view());
    }
    text.append("\n");
    return true;
}

namespace {

// A secret of the directive as it stands, with the "-m" that makes it a
// master key; nothing for a localized key, which holds for one engine only.
bool append_kept_secret(SecretString& text, std::string_view line, const std::vector<Token>& tokens,
                        size_t secret) {
    if (secret > 0 && is_keyword(tokens[secret - 1], "-l")) {
        return false;
    }
    if (secret > 0 && is_keyword(tokens[secret - 1], "-m")) {
        text.append("-m ");
    }
    text.append(line.substr(tokens[secret].offset, tokens[secret].length));
    return true;
}

}  // namespace

bool directive_keeping_key(SecretString& text, std::string_view line, const std::vector<Token>& tokens,
                           const UserName& user, const ProtocolRow& row, KeptKey kept, std::string_view password) {
    const DirectiveFields f = directive_fields(tokens);
    if (row.auth_keyword == nullptr || !f.auth || !f.auth_secret || f.auth_secret_is_localized_key ||
        (tokens.size() > 1 && is_keyword(tokens[1], "-e"))) {
        return false;
    }
    const Protocol* auth = auth_protocol_named(tokens[*f.auth].value);
    auto hash = usm::hash_of_keyword(row.auth_keyword);
    if (auth == nullptr || auth->code != row.auth_code || !hash) {
        return false;
    }
    auto new_key = master_key_hex(*hash, password);
    if (!new_key) {
        return false;
    }
    text.append("\ncreateUser ");
    text.append(user.str());
    text.append(" ");
    text.append(row.auth_keyword);
    text.append(" ");
    if (kept == KeptKey::auth) {
        if (!append_kept_secret(text, line, tokens, *f.auth_secret)) {
            return false;
        }
    } else {
        text.append("-m ");
        text.append(new_key->view());
    }
    if (row.priv_keyword != nullptr) {
        text.append(" ");
        text.append(row.priv_keyword);
        text.append(" ");
        if (kept == KeptKey::priv) {
            if (!append_kept_secret(text, line, tokens, f.priv_secret ? *f.priv_secret : *f.auth_secret)) {
                return false;
            }
        } else {
            text.append("-m ");
            text.append(new_key->view());
        }
    }
    text.append("\n");
    return true;
}

// The agent grants access per group: an access line of a lower level in a
// shared group would let every member in at that level. So each access right
// and level has a group of its own; the read-write and read-only groups of
// level priv keep their plain names.
std::string group_of(Access access, Level level) {
    std::string group = access == Access::read_only ? "incremental_ro" : "incremental";
    switch (level) {
    case Level::noauth:
        return group + "_noauth";
    case Level::auth:
        return group + "_auth";
    case Level::priv:
        return group;
    }
    return group;
}

namespace {

std::optional<Level> level_named(const std::string& keyword) {
    if (keyword == "noauth") {
        return Level::noauth;
    }
    if (keyword == "auth") {
        return Level::auth;
    }
    if (keyword == "priv") {
        return Level::priv;
    }
    return std::nullopt;
}

// A user line of the form the library writes: "rouser NAME LEVEL" or
// "rwuser NAME LEVEL". An older build's change without a password left one
// alone; without a group line before it the agent puts the user into a
// group of its own with the view _all_, the whole tree.
struct LibraryUserLine {
    std::string_view raw_name;  // as written, so that the agent reads the same name
    std::string name;
    Access access;
    Level level;
};

std::optional<LibraryUserLine> as_library_user_line(std::string_view line, const std::vector<Token>& tokens) {
    if (tokens.size() != 3 || (!keyword_at(tokens, 0, "rouser") && !keyword_at(tokens, 0, "rwuser"))) {
        return std::nullopt;
    }
    auto level = level_named(tokens[2].value);
    if (!level || tokens[1].value.empty()) {
        return std::nullopt;
    }
    return LibraryUserLine{line.substr(tokens[1].offset, tokens[1].length), tokens[1].value,
                           keyword_at(tokens, 0, "rouser") ? Access::read_only : Access::read_write, *level};
}

// The access right and level a block group stands for; nothing for the
// group of disabled users, which has no access line.
struct GroupRights {
    Access access;
    Level level;
};
std::optional<GroupRights> rights_of_group(std::string_view group) {
    // Asked once for every block of the file: the six names are made once.
    struct Named {
        std::string name;
        GroupRights rights;
    };
    static const std::vector<Named> groups = [] {
        std::vector<Named> all;
        for (Access access : {Access::read_write, Access::read_only}) {
            for (Level level : {Level::priv, Level::auth, Level::noauth}) {
                all.push_back({group_of(access, level), {access, level}});
            }
        }
        return all;
    }();
    for (const Named& g : groups) {
        if (group == g.name) {
            return g.rights;
        }
    }
    return std::nullopt;
}

std::string folded_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        c = folded(c);
    }
    return out;
}

std::string group_line(std::string_view group, std::string_view raw_name) {
    return "group " + std::string(group) + " usm " + std::string(raw_name) + "\n";
}

// The names that group lines have put into a group so far. Nearly every
// user line follows its own group line and never asks, so the names are
// only collected, and indexed when a user line first asks about one.
class GroupedNames {
public:
    void add(const std::string& name) { names_.push_back(name); }

    bool contains(const std::string& name) {
        if (indexed_ < names_.size()) {
            index_.reserve(names_.size());
            for (; indexed_ < names_.size(); ++indexed_) {
                index_.insert(names_[indexed_]);
            }
        }
        return index_.contains(name);
    }

private:
    std::deque<std::string> names_;  // keeps each name in place as it grows
    std::unordered_set<std::string_view> index_;
    size_t indexed_ = 0;
};

// The one pass behind in_current_form. A block's group line waits for the
// block's user line: whether a disabled user is enabled again, and into
// which group, the user line tells. The lines it keeps as they are go out
// in runs, one copy for all the lines between two that change: a users
// file in the current form comes out in a few copies, not one per line.
class FormPass {
public:
    FormPass(std::string_view users_text, const UsersFileForm& form)
        : text_(users_text), form_(form), out_(reused_buffer()) {
        // The text holds keys: every append moves to a larger buffer only
        // by append_wiped, which wipes the old one. A file in the current
        // form comes out as long as it went in, so room for that and the
        // head is nearly always enough.
        const std::string access = shared_access_text();
        out_.reserve(users_text.size() + users_text.size() / 16 + form.views.size() + access.size());
        append_wiped(out_, form.views);
        append_wiped(out_, access);
    }

    // The line [begin, end) of the text, its newline included.
    void line(size_t begin, size_t end) {
        const std::string_view line = text_.substr(begin, end - begin);
        if (without_newline(line) == shared_views_comment || without_newline(line) == shared_access_comment) {
            drop(begin, end);  // the shared head is written anew
            return;
        }
        const FirstWord first = first_word(line);
        if (first == FirstWord::other) {
            // Most lines (the directives with their keys among them) start
            // with no keyword of a block: the tokenizer would tell no more.
            finish_block();
            return;
        }
        tokenize(line, tokens_);
        const Tokens& tokens = tokens_;
        if (may_be(first, FirstWord::view) && is_library_view_line(tokens)) {
            drop(begin, end);
            return;
        }
        if (may_be(first, FirstWord::access) && keyword_at(tokens, 0, "access") && tokens.size() > 1 &&
            is_block_group(tokens[1])) {
            drop(begin, end);  // the groups' access lines are written once, at the head
            return;
        }
        if (!may_be(first, FirstWord::group) && !may_be(first, FirstWord::user)) {
            finish_block();
            return;
        }
        const bool group = may_be(first, FirstWord::group);
        if (group && tokens.size() >= 4 && keyword_at(tokens, 0, "group") && keyword_at(tokens, 2, "usm")) {
            grouped_.add(tokens[3].value);  // any group: its user line is no lone line
        }
        if (const Token* name = group ? group_line_name(tokens) : nullptr) {
            finish_block();
            // The group line goes out once its user line has told.
            flush(begin);
            run_begin_ = end;
            pending_ = Pending{begin, end, out_.size(), tokens[1].value, raw(line, *name), name->value};
            return;
        }
        if (auto user = may_be(first, FirstWord::user) ? as_library_user_line(line, tokens) : std::nullopt) {
            if (pending_ && pending_->name == user->name) {
                finish_block(&*user);
            } else if (!grouped_.contains(user->name)) {
                finish_block();
                // A lone user line becomes a block of the current form.
                grouped_.add(user->name);
                flush(begin);
                const Pending lone{begin, begin, out_.size(), {}, user->raw_name, user->name};
                if (auto group = new_group_line(lone, &*user)) {
                    append_wiped(out_, *group);
                }
            } else {
                finish_block();
            }
            return;
        }
        finish_block();
    }

    std::string finish() {
        finish_block();
        flush(text_.size());
        return std::move(out_);
    }

private:
    struct Pending {
        size_t begin, end;      // the group line in the text; begin == end for a lone user line
        size_t out_size;        // how much had gone out when it came
        std::string group;      // empty for a lone user line
        std::string_view raw_name;
        std::string name;
    };

    // The kept lines from the run's start up to `to` go out.
    void flush(size_t to) {
        if (to > run_begin_) {
            append_wiped(out_, text_.substr(run_begin_, to - run_begin_));
        }
        run_begin_ = std::max(run_begin_, to);
    }
    void drop(size_t begin, size_t end) {
        flush(begin);
        run_begin_ = end;
    }

    // Which keyword of a block's lines the line's first word is, as the
    // tokenizer would read it; a word with a quote or a backslash the
    // tokenizer reads otherwise, so it may be any.
    enum class FirstWord { other, group, view, access, user, any };
    static FirstWord first_word(std::string_view line) {
        size_t begin = 0;
        while (begin < line.size() && is_space(line[begin])) {
            ++begin;
        }
        size_t end = begin;
        while (end < line.size() && !is_space(line[end])) {
            if (line[end] == '"' || line[end] == '\'' || line[end] == '\\') {
                return FirstWord::any;
            }
            ++end;
        }
        const std::string_view first = line.substr(begin, end - begin);
        static constexpr std::pair<std::string_view, FirstWord> keywords[] = {
            {"group", FirstWord::group}, {"rwuser", FirstWord::user}, {"rouser", FirstWord::user},
            {"view", FirstWord::view},   {"access", FirstWord::access}};
        for (const auto& [keyword, word] : keywords) {
            if (ascii_iequal(first, keyword)) {
                return word;
            }
        }
        return FirstWord::other;
    }
    static bool may_be(FirstWord first, FirstWord word) { return first == word || first == FirstWord::any; }

    static std::string_view raw(std::string_view line, const Token& token) {
        return line.substr(token.offset, token.length);
    }

    bool is_disabled(const std::string& name) const {
        return form_.states != nullptr && form_.states->is_disabled(folded_name(name));
    }
    bool is_enabled(const std::string& name) const {
        return form_.states != nullptr && form_.states->is_enabled(folded_name(name));
    }

    // The group line of a block, by the user's state: a disabled block is
    // enabled again only when the user's section says so. Nothing where the
    // block keeps the group line it has.
    std::optional<std::string> new_group_line(const Pending& block, const LibraryUserLine* user) const {
        if (is_disabled(block.name)) {
            return block.group == disabled_group ? std::nullopt
                                                 : std::optional(group_line(disabled_group, block.raw_name));
        }
        const std::optional<GroupRights> group_rights = rights_of_group(block.group);
        std::optional<GroupRights> rights = group_rights;
        if (!rights && user != nullptr &&
            (block.group.empty() || is_enabled(block.name))) {
            rights = GroupRights{user->access, user->level};  // a lone user line, or enabled again
        }
        if (!rights) {
            return std::nullopt;  // a disabled block stays so
        }
        // The agent asks the user for the level of its user line: an older
        // block that shared a group at a lower level (an access line at
        // noauth in "incremental") moves to the group of that level, and
        // the user keeps getting in at the level it always had.
        if (user != nullptr) {
            rights->level = user->level;
        }
        const bool group_kept = group_rights && group_rights->level == rights->level;
        return group_kept ? std::nullopt : std::optional(group_line(group_of(rights->access, rights->level), block.raw_name));
    }

    // The pending group line goes out, as it is or anew. One kept as it is,
    // right before the line that follows it, joins the run again.
    void finish_block(const LibraryUserLine* user = nullptr) {
        if (!pending_) {
            return;
        }
        const Pending& block = *pending_;
        const std::string_view line = text_.substr(block.begin, block.end - block.begin);
        if (auto group = new_group_line(block, user)) {
            append_wiped(out_, *group);
        } else if (line.ends_with('\n') && run_begin_ == block.end && out_.size() == block.out_size) {
            run_begin_ = block.begin;
        } else {
            append_wiped(out_, line);
            if (!line.ends_with('\n')) {
                append_wiped(out_, "\n");
            }
        }
        pending_.reset();
    }

    std::string_view text_;
    const UsersFileForm& form_;
    std::string out_;
    size_t run_begin_ = 0;  // the kept lines from here on have not gone out yet
    std::optional<Pending> pending_;
    GroupedNames grouped_;  // names a group line has put into a group
    Tokens tokens_;         // of the line at hand, in storage every line reuses
};

}  // namespace

UserStates::UserStates(std::initializer_list<std::string> disabled, std::initializer_list<std::string> enabled)
    : disabled_(disabled) {
    for (const std::string& name : enabled) {
        statuses_.push_back({name, SNMP_STATUS_ENABLED});
    }
}

UserStates::UserStates(settings::SectionStatuses statuses) : statuses_(std::move(statuses)) {
    for (const settings::SectionStatus& s : statuses_) {
        if (s.status == SNMP_STATUS_DISABLED) {
            disabled_.insert(s.name);
        } else if (!disabled_.empty()) {
            disabled_.erase(s.name);
        }
    }
}

bool UserStates::is_enabled(const std::string& folded) const {
    auto by_name = [](const settings::SectionStatus& a, const settings::SectionStatus& b) { return a.name < b.name; };
    if (!sorted_) {
        std::stable_sort(statuses_.begin(), statuses_.end(), by_name);
        sorted_ = true;
    }
    // Of the statuses of one name, in the order of the text, the last holds.
    const auto end = std::upper_bound(statuses_.begin(), statuses_.end(), settings::SectionStatus{folded, 0}, by_name);
    return end != statuses_.begin() && std::prev(end)->name == folded && std::prev(end)->status == SNMP_STATUS_ENABLED;
}

std::string group_line_text(const UserName& user, Access access, Level level) {
    return "\n" + group_line(group_of(access, level), user.view());
}

std::string in_current_form(std::string_view users_text, const UsersFileForm& form) {
    FormPass pass(users_text, form);
    size_t start = 0;
    while (start < users_text.size()) {
        size_t end = users_text.find('\n', start);
        end = end == std::string_view::npos ? users_text.size() : end + 1;
        pass.line(start, end);
        start = end;
    }
    return pass.finish();
}


namespace {
const char* level_keyword(Level level) {
    switch (level) {
    case Level::noauth:
        return "noauth";
    case Level::auth:
        return "auth";
    case Level::priv:
        return "priv";
    }
    return "priv";
}
}  // namespace

std::string access_line_text(Access access, Level level) {
    // A read-only group gets no write view: the group line decides the
    // rights, not the rouser keyword.
    const std::string write_view = access == Access::read_only ? "none" : std::string(write_view_name);
    return "access " + group_of(access, level) + " \"\" usm " + level_keyword(level) + " exact " +
           std::string(read_view_name) + " " + write_view + " none\n";
}

std::string shared_access_text() {
    std::string text = std::string(shared_access_comment) + "\n";
    for (Access access : {Access::read_write, Access::read_only}) {
        for (Level level : {Level::priv, Level::auth, Level::noauth}) {
            text += access_line_text(access, level);
        }
    }
    return text;
}

std::string user_line_text(const UserName& user, Access access, Level level) {
    const char* keyword = access == Access::read_only ? "rouser" : "rwuser";
    return std::string(keyword) + " " + user.str() + " " + level_keyword(level) + "\n";
}

}  // namespace snmpusers::agent
