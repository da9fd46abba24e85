// SPDX-License-Identifier: Apache-2.0
#include "agent_apply.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "library_settings.hpp"
#include "line_filter.hpp"
#include "store_lines.hpp"
#include "users_file_blocks.hpp"
#include "users_file_lines.hpp"
#include "users_form.hpp"
#include "usm_keys.hpp"

namespace snmpusers::apply {
namespace {

using usm::SecretBytes;

// usmUser STATUS STORAGE ENGINEID NAME SECNAME CLONEFROM AUTHPROTOCOL
// AUTHKEY PRIVPROTOCOL PRIVKEY PUBLIC
constexpr size_t engine_field = 3, name_field = 4, auth_oid_field = 7, auth_key_field = 8,
                 priv_oid_field = 9, priv_key_field = 10;

constexpr std::string_view no_priv_oid = ".1.3.6.1.6.3.10.1.2.1";

SecretBytes bytes_of(const std::string& text) {
    SecretBytes bytes(text.size());
    std::copy(text.begin(), text.end(), bytes.data());
    return bytes;
}

// A key as the agent reads it after "-m" or "-l", or nothing.
std::optional<SecretBytes> key_token(const agent::Token& token) {
    auto value = agent::store_value(token);
    if (!value || value->empty() || token.quoted) {
        return std::nullopt;
    }
    auto key = bytes_of(*value);
    std::fill(value->begin(), value->end(), '\0');
    return key;
}

// The localized key a secret gives: a master key localized, a localized key
// as it is, a passphrase turned into a master key first.
std::optional<SecretBytes> localized_secret(usm::Hash hash, const agent::Token& secret, bool is_key,
                                            bool is_localized, const SecretBytes& engine) {
    if (is_localized) {
        return key_token(secret);
    }
    std::optional<SecretBytes> master = is_key ? key_token(secret) : usm::password_to_key(hash, secret.value);
    if (!master) {
        return std::nullopt;
    }
    return usm::localize_key(hash, master->bytes(), engine.bytes());
}

// Whether the first `length` bytes of the key are what the store holds.
bool equal_bytes(const SecretBytes& key, size_t length, const std::optional<std::string>& stored) {
    return length <= key.size() && stored && stored->size() == length &&
           std::equal(key.data(), key.data() + length, stored->begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

bool equal_bytes(const SecretBytes& key, const std::optional<std::string>& stored) {
    return equal_bytes(key, key.size(), stored);
}

// Whether the privacy secret gives the very key the authentication secret
// gave (the same master key twice, as the library writes it): then it is
// not localized a second time.
bool same_secret_twice(const std::vector<agent::Token>& directive, const agent::DirectiveFields& f) {
    const agent::Token& auth = directive[*f.auth_secret];
    const agent::Token& priv = directive[*f.priv_secret];
    return !f.auth_secret_is_localized_key && f.priv_secret_is_key == f.auth_secret_is_master_key &&
           auth.quoted == priv.quoted && auth.value == priv.value;
}

enum class Verdict { agrees, pending, not_judged };

// Whether the store line holds what the directive gives.
Verdict judge(const std::vector<agent::Token>& line, const std::vector<agent::Token>& directive) {
    if (line.size() <= priv_key_field) {
        return Verdict::not_judged;
    }
    agent::DirectiveFields f = agent::directive_fields(directive);
    if (!f.auth || !f.auth_secret) {
        return Verdict::not_judged;  // no key to compare with
    }
    const agent::Protocol* auth = agent::auth_protocol_named(directive[*f.auth].value);
    auto known_hash = auth ? usm::hash_of_keyword(auth->keyword) : std::nullopt;
    auto engine_text = agent::store_value(line[engine_field]);
    if (!known_hash || !engine_text) {
        return Verdict::not_judged;
    }
    const usm::Hash hash = *known_hash;
    if (directive.size() > 2 && agent::is_keyword(directive[1], "-e")) {
        auto own = agent::store_value(directive[2]);
        if (!own || *own != *engine_text) {
            return Verdict::not_judged;  // a user of another engine
        }
    }
    const SecretBytes engine = bytes_of(*engine_text);
    if (line[auth_oid_field].value != auth->oid) {
        return Verdict::pending;
    }
    std::optional<SecretBytes> auth_localized = localized_secret(
        hash, directive[*f.auth_secret], f.auth_secret_is_master_key, f.auth_secret_is_localized_key, engine);
    if (!auth_localized) {
        return Verdict::not_judged;
    }
    if (!equal_bytes(*auth_localized, std::min(auth_localized->size(), auth->key_length),
                     agent::store_value(line[auth_key_field]))) {
        return Verdict::pending;
    }
    if (!f.priv) {
        return line[priv_oid_field].value == no_priv_oid ? Verdict::agrees : Verdict::pending;
    }
    const agent::Protocol* priv = agent::priv_protocol_named(directive[*f.priv].value);
    if (priv == nullptr || priv->reeder) {
        return Verdict::not_judged;
    }
    if (line[priv_oid_field].value != priv->oid) {
        return Verdict::pending;
    }
    // Without a secret of its own the privacy key is the authentication one.
    std::optional<SecretBytes> own_priv_localized;
    if (f.priv_secret && !same_secret_twice(directive, f)) {
        own_priv_localized = localized_secret(hash, directive[*f.priv_secret], f.priv_secret_is_key, false, engine);
        if (!own_priv_localized) {
            return Verdict::not_judged;
        }
    }
    const SecretBytes& priv_localized = own_priv_localized ? *own_priv_localized : *auth_localized;
    auto priv_key = usm::privacy_key(hash, priv_localized, priv->key_length);
    if (!priv_key) {
        return Verdict::not_judged;
    }
    return equal_bytes(*priv_key, agent::store_value(line[priv_key_field])) ? Verdict::agrees : Verdict::pending;
}

// What the users file says about the users: the last createUser directive
// of every name, as the agent reads them, and every name a block names.
struct UsersFileNames {
    std::map<std::string, std::vector<agent::Token>> directives;
    std::set<std::string> in_blocks;
};

UsersFileNames names_of(std::string_view users_text) {
    UsersFileNames names;
    for_each_line(users_text, [&](std::string_view line) {
        auto tokens = agent::tokenize(line);
        if (const agent::Token* name = agent::directive_name(tokens)) {
            names.directives[name->value] = std::move(tokens);
        } else if (const agent::Token* grouped = agent::group_line_name(tokens)) {
            names.in_blocks.insert(grouped->value);
        } else if (const agent::Token* user = agent::user_line_name(tokens)) {
            names.in_blocks.insert(user->value);
        }
    });
    return names;
}

bool is_vacm_row(const std::vector<agent::Token>& tokens) {
    return !tokens.empty() && (agent::is_keyword(tokens[0], "vacmView") || agent::is_keyword(tokens[0], "vacmAccess") ||
                               agent::is_keyword(tokens[0], "vacmGroup"));
}

}  // namespace

StorePlan plan_store(std::string_view users_text, std::string_view store_text, bool keep_snmp_rows,
                     const std::set<std::string>& erased) {
    const UsersFileNames names = names_of(users_text);
    StorePlan plan;
    plan.text = filter_text(store_text, [&](std::string_view line, std::string&) {
        auto tokens = agent::tokenize(line);
        if (is_vacm_row(tokens) && !keep_snmp_rows) {
            ++plan.vacm;
            return LineAction::drop;
        }
        if (!agent::is_usm_user_line(tokens) || tokens.size() <= name_field) {
            return LineAction::keep;
        }
        auto name = agent::store_value(tokens[name_field]);
        auto directive = name ? names.directives.find(*name) : names.directives.end();
        if (directive == names.directives.end()) {
            if (name && !names.in_blocks.contains(*name) && (!keep_snmp_rows || erased.contains(*name))) {
                ++plan.foreign;
                return LineAction::drop;
            }
            return LineAction::keep;
        }
        if (judge(tokens, directive->second) != Verdict::pending) {
            return LineAction::keep;
        }
        ++plan.pending;
        return LineAction::drop;
    });
    return plan;
}

}  // namespace snmpusers::apply

#include "backups.hpp"
#include "change_plan.hpp"
#include "diagnostics.hpp"
#include "erased_users.hpp"
#include "paths.hpp"

namespace snmpusers::apply {
namespace {

constexpr FileMessages apply_messages{"SNMPApplyUsers: Could not open %s\n", "SNMPApplyUsers: Could not read %s\n",
                                      "SNMPApplyUsers: Could not write %s\n"};

bool load_apply_files(FileText& users, FileText& store, FileText& settings) {
    return load_file(paths::users_file, users, apply_messages) != LoadResult::failed &&
           load_file(paths::agent_store, store, apply_messages) != LoadResult::failed &&
           load_file(paths::settings_file, settings, apply_messages) != LoadResult::failed;
}

}  // namespace

Edit edit_files_for_apply(bool* dropped_rows_only_a_stop_lets_go) {
    FileText users, store, settings;
    if (!load_apply_files(users, store, settings)) {
        return Edit::failed;
    }
    const LibrarySettings library = LibrarySettings::read();
    // A controller without a users file has no users: no views to write.
    // Settings that cannot be parsed leave every block in its state.
    const auto states = user_states(settings.text);
    SecretString formed;  // wiped when it goes: it holds the keys
    if (users.exists) {
        formed.str() = users_file_in_current_form(users.text, states ? &*states : nullptr, library);
    }
    std::string& new_users = formed.str();
    StorePlan dropped;
    // Without a users file there is no record to judge the store by: it
    // stays as the agent saved it.
    if (store.exists && users.exists) {
        dropped = plan_store(new_users, store.text, keeps_snmp_rows(library), erased_users());
    }
    if (dropped_rows_only_a_stop_lets_go != nullptr) {
        *dropped_rows_only_a_stop_lets_go = dropped.foreign + dropped.vacm > 0;
    }
    const bool users_change = users.exists && new_users != users.text;
    if (!dropped.text && !users_change) {
        return Edit::unchanged;  // the files are as the apply leaves them
    }
    ChangePlan plan;
    plan_snapshots(plan, users, store);
    if (dropped.text) {
        plan.replace(store, std::move(*dropped.text), FileMode::secret, apply_messages);
    }
    if (users_change) {
        plan.replace(users, std::move(new_users), FileMode::secret, apply_messages);
    }
    if (!plan.commit()) {
        return Edit::failed;
    }
    // A store the agent kept saving is edited with the agent stopped.
    if (plan.left_the_store_to_the_agent() && dropped_rows_only_a_stop_lets_go != nullptr) {
        *dropped_rows_only_a_stop_lets_go = true;
    }
    return Edit::changed;
}

bool store_holds_rows_only_a_stop_drops() {
    FileText users, store;
    if (load_file(paths::users_file, users, apply_messages) == LoadResult::failed ||
        load_file(paths::agent_store, store, apply_messages) == LoadResult::failed || !store.exists ||
        !users.exists) {
        return false;
    }
    StorePlan dropped =
        plan_store(users.text, store.text, keeps_snmp_rows(LibrarySettings::read()), erased_users());
    return dropped.foreign + dropped.vacm > 0;
}

}  // namespace snmpusers::apply
