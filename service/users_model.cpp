// SPDX-License-Identifier: Apache-2.0
#include "users_model.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

#include <systemd/sd-bus.h>

#include "library_calls.hpp"

namespace snmpusersd {
namespace {

// Turns the library's user records into the views that the service shows, and translates between
// the library's codes and their names. The three tables serve both directions, so a protocol is
// added in one row. take_snapshot lists the users, asks which of them wait for an apply, gets the
// agent's state, and builds one view per record from all three. changed_properties later compares
// two such views field by field. Nothing here keeps state between calls except the constant name
// lists.
struct Named {
    int code;
    const char* name;
};
constexpr Named access_table[] = {{SNMP_ACCESS_READ_ONLY, "ReadOnly"}, {SNMP_ACCESS_READ_WRITE, "ReadWrite"}};
constexpr Named auth_table[] = {
    {SNMP_AUTH_NONE, "None"},           {SNMP_AUTH_MD5, "HMAC_MD5"},
    {SNMP_AUTH_SHA, "HMAC_SHA96"},      {SNMP_AUTH_SHA224, "HMAC128_SHA224"},
    {SNMP_AUTH_SHA256, "HMAC192_SHA256"}, {SNMP_AUTH_SHA384, "HMAC256_SHA384"},
    {SNMP_AUTH_SHA512, "HMAC384_SHA512"},
};
constexpr Named priv_table[] = {
    {SNMP_PRIV_NONE, "None"},          {SNMP_PRIV_DES, "CBC_DES"},         {SNMP_PRIV_AES, "CFB128_AES128"},
    {SNMP_PRIV_AES192, "CFB128_AES192"}, {SNMP_PRIV_AES256, "CFB128_AES256"},
};

template <size_t N>
std::vector<std::string> names_of(const Named (&table)[N]) {
    std::vector<std::string> names;
    for (const auto& entry : table) {
        names.emplace_back(entry.name);
    }
    return names;
}

template <size_t N>
int code_of(const Named (&table)[N], const std::string& name) {
    for (const auto& entry : table) {
        if (name == entry.name) {
            return entry.code;
        }
    }
    return 0;
}

// A code that no row holds gives an empty string, which view_of passes on as the shown value
// instead of failing.
template <size_t N>
std::string name_of(const Named (&table)[N], int code) {
    for (const auto& entry : table) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "";
}

// The names come out in the order of the table, not of the record, so two equal sets of bits give
// equal vectors and changed_properties sees no difference. Bits without a row here are left out.
std::vector<std::string> flags_of(uint32_t flags) {
    std::vector<std::string> names;
    const std::pair<uint32_t, const char*> shown[] = {
        {SNMP_USER_FOREIGN, "Foreign"},
        {SNMP_USER_INCONSISTENT, "Inconsistent"},
        {SNMP_USER_CLEAR_PASSWORD, "ClearPassword"},
        {SNMP_USER_NAME_CUT, "NameCut"},
    };
    for (const auto& [bit, name] : shown) {
        if ((flags & bit) != 0) {
            names.emplace_back(name);
        }
    }
    return names;
}

UserView view_of(const SNMPUserRecord& record, bool pending, bool agent_running) {
    UserView user;
    user.name = record.name;
    user.access = name_of(access_table, record.access);
    user.auth = name_of(auth_table, record.auth);
    user.priv = name_of(priv_table, record.priv);
    // Both conditions must hold: an enabled status does not count while the disabled flag is set.
    user.enabled = record.status == SNMP_STATUS_ENABLED && (record.flags & SNMP_USER_DISABLED) == 0;
    const bool has_keys = (record.flags & (SNMP_USER_HAS_DIRECTIVE | SNMP_USER_IN_STORE)) != 0;
    // A key counts as set only if a directive or a store line exists and the protocol is a real
    // one; 0 and the "None" code both mean there is no key to show.
    user.auth_key_set = has_keys && record.auth != 0 && record.auth != SNMP_AUTH_NONE;
    user.priv_key_set = has_keys && record.priv != 0 && record.priv != SNMP_PRIV_NONE;
    user.in_force = agent_running && !pending;
    user.flags = flags_of(record.flags);
    return user;
}

// agent_silent matters only when status is 0: 0 gives "Running" or, if silent, "NotAnswering"; 3
// gives "Stopped"; -1 gives "NotAnswering".
std::string agent_state_of(int status, bool agent_silent) {
    if (status == 0) {
        return agent_silent ? "NotAnswering" : "Running";
    }
    return status > 0 ? "Stopped" : "NotAnswering";
}

}  // namespace

namespace {

// The names waiting for an apply, sorted. When the library's record cannot
// tell them all, the next apply confirms every user, so every user listed
// waits.
std::vector<std::string> pending_names(const library::Pending& pending,
                                       const std::vector<SNMPUserRecord>& records) {
    // The set sorts the names and drops duplicates; take_snapshot's binary search relies on that
    // order.
    std::set<std::string> names(pending.names.begin(), pending.names.end());
    if (pending.every_user) {
        for (const auto& record : records) {
            names.emplace(record.name);
        }
    }
    return {names.begin(), names.end()};
}

}  // namespace

// If either library call fails there is no snapshot at all, so a caller never gets users without
// knowing which of them wait.
std::optional<Snapshot> take_snapshot(bool agent_silent, SNMPUsersError* error) {
    const auto records = library::list_users(error);
    if (!records) {
        return std::nullopt;
    }
    const auto pending = library::pending_users(error);
    if (!pending) {
        return std::nullopt;
    }
    Snapshot snapshot;
    snapshot.pending = pending_names(*pending, *records);
    snapshot.agent_state = agent_state_of(library::agent_status(), agent_silent);
    const bool running = snapshot.agent_state == "Running";
    for (const auto& record : *records) {
        const bool waits = std::binary_search(snapshot.pending.begin(), snapshot.pending.end(),
                                              std::string(record.name));
        UserView user = view_of(record, waits, running);
        // The pair builds its key before its value, so the name is copied before the view is moved
        // from. If a name were listed twice, the first record would stay.
        snapshot.users.emplace(user.name, std::move(user));
    }
    return snapshot;
}

const std::vector<std::string>& access_names() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid.
    static const auto names = names_of(access_table);
    return names;
}
const std::vector<std::string>& auth_names() {
    static const auto names = names_of(auth_table);
    return names;
}
const std::vector<std::string>& priv_names() {
    static const auto names = names_of(priv_table);
    return names;
}
int access_code(const std::string& name) { return code_of(access_table, name); }
int auth_code(const std::string& name) { return code_of(auth_table, name); }
int priv_code(const std::string& name) { return code_of(priv_table, name); }

// Characters that a D-Bus path element cannot hold are escaped: "a-b" gives a path ending in
// "/user/a_2db". The encoder allocates the path and the caller must free it, hence the copy into a
// string first.
std::string user_path(const std::string& name) {
    char* path = nullptr;
    if (sd_bus_path_encode(users_prefix, name.c_str(), &path) < 0) {
        throw std::bad_alloc();
    }
    std::string result(path);
    std::free(path);
    return result;
}

// The name is not compared. The returned pointers are to string literals, so they outlive both
// views.
std::vector<const char*> changed_properties(const UserView& before, const UserView& after) {
    std::vector<const char*> changed;
    auto note = [&](bool differs, const char* property) {
        if (differs) {
            changed.push_back(property);
        }
    };
    note(before.access != after.access, "Access");
    note(before.auth != after.auth, "AuthenticationProtocol");
    note(before.priv != after.priv, "EncryptionProtocol");
    note(before.enabled != after.enabled, "Enabled");
    note(before.auth_key_set != after.auth_key_set, "AuthenticationKeySet");
    note(before.priv_key_set != after.priv_key_set, "EncryptionKeySet");
    note(before.in_force != after.in_force, "InForce");
    note(before.flags != after.flags, "Flags");
    return changed;
}

}  // namespace snmpusersd
