// The exported C functions: check the arguments, call one operation, turn
// its outcome into the result. No exception passes this layer.
#include <cstring>
#include <exception>

#include "backups.hpp"
#include "change_lock.hpp"
#include "diagnostics.hpp"
#include "privacy_keys.hpp"
#include "settings_file.hpp"
#include "snmpusers.h"
#include "user_name.hpp"
#include "user_ops.hpp"

namespace snmpusers {
namespace {

template <typename F>
int guarded(int on_exception, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return on_exception;
    }
}

int result_of(bool ok) { return ok ? 0 : -1; }

// Runs a change under the library's lock; -1 when the lock cannot be had.
template <typename F>
int locked(const char* operation, F&& body) noexcept {
    return guarded(-1, [&] {
        ChangeLock lock(LockMode::exclusive, operation);
        return lock.held() ? body() : -1;
    });
}

// Checks the name, then runs the change on it under the lock.
template <typename F>
int with_user(const char* user_name, const char* operation, F&& body) noexcept {
    return guarded(-1, [&] {
        auto user = UserName::check(user_name, operation);
        return user ? locked(operation, [&] { return body(*user); }) : -1;
    });
}
int result_of(settings::Result r) { return r == settings::Result::ok ? 0 : -1; }

// Public codes to selectors; a code outside its table is refused quietly.
int add_with_public_codes(const char* user_name, const char* operation, const char* password,
                          const char* priv_password, int access, int auth, int priv) noexcept {
    // AuthProtocolCode 1..7: SHA, MD5, none, SHA-224, SHA-256, SHA-384, SHA-512.
    static const int auth_selectors[] = {-1, 1, 0, 2, 3, 4, 5, 6};
    // PrivProtocolCode 1..5: DES, AES, none, AES-192, AES-256.
    static const int priv_selectors[] = {-1, 0, 1, 2, 3, 4};
    static const int access_selectors[] = {-1, 0, 1};  // read-only, read-write
    if (auth < 1 || auth > 7 || priv < 1 || priv > 5 || access < 1 || access > 2) {
        return -1;
    }
    return with_user(user_name, operation, [&](const UserName& u) {
        int r = add_user(u, password, auth_selectors[auth], priv_selectors[priv],
                         static_cast<uint8_t>(access_selectors[access]), priv_password);
        return r == 0 ? 0 : -1;
    });
}

}  // namespace
}  // namespace snmpusers

using namespace snmpusers;

extern "C" {

SNMPUSERS_API int GetSNMPUser(const char* user_name, unsigned char* settings_out) {
    return guarded(-1, [&] {
        auto user = UserName::check(user_name, "GetSNMPUser");
        if (!user || settings_out == nullptr) {
            return -1;
        }
        return result_of(settings::read_user(*user, settings_out));
    });
}

SNMPUSERS_API int SNMPGetUser(const char* user_name, unsigned char* status, unsigned char* access,
                              unsigned char* auth, unsigned char* priv) {
    unsigned char values[4] = {0, 0, 0, 0};
    guarded(-1, [&] {
        auto user = UserName::check(user_name, "SNMPGetUser");
        if (user && !settings::read_user(*user, values)) {
            std::memset(values, 0, sizeof values);
        }
        return 0;
    });
    unsigned char* outs[4] = {status, access, auth, priv};
    for (int i = 0; i < 4; ++i) {
        if (outs[i] != nullptr) {
            *outs[i] = values[i];
        }
    }
    return 0;
}

SNMPUSERS_API int SetSNMPConfig(const char* user_name, SNMPUserSettings settings_word) {
    return guarded(-1, [&] {
        auto user = UserName::check(user_name, "SetSNMPConfig");
        return user ? locked("SetSNMPConfig",
                             [&] { return result_of(settings::write_user(*user, settings_word)); })
                    : -1;
    });
}

SNMPUSERS_API int DelFromSNMPConfig(const char* user_name) {
    return guarded(-1, [&] {
        auto user = UserName::check(user_name, "DelFromSNMPConfig");
        return user ? locked("DelFromSNMPConfig", [&] { return result_of(settings::remove_user(*user)); })
                    : -1;
    });
}

SNMPUSERS_API int createDefaultSNMPConfFile(void) {
    return locked("createDefaultSNMPConfFile",
                  [] { return result_of(settings::write_default_file()); });
}

SNMPUSERS_API int DumpToIniFile(struct _dictionary_* dictionary) {
    return locked("DumpToIniFile",
                  [&] { return result_of(settings::write_dictionary(dictionary, "DumpToIniFile")); });
}

SNMPUSERS_API int InitBackupConf(void) {
    return locked("InitBackupConf", [] { return result_of(take_backups()); });
}

SNMPUSERS_API int SNMPDelUser(const char* user_name) {
    // The result of delete_user is returned directly, without outcome_of. DelSNMPUser does the
    // same work and differs only in the operation name.
    return with_user(user_name, "SNMPDelUser", [](const UserName& u) { return delete_user(u); });
}

SNMPUSERS_API int DelSNMPUser(const char* user_name) {
    return with_user(user_name, "DelSNMPUser", [](const UserName& u) { return delete_user(u); });
}

SNMPUSERS_API int DelUserFromSnmpUserConf(const char* user_name) {
    return with_user(user_name, "DelUserFromSnmpUserConf",
                     [](const UserName& u) { return result_of(remove_access_block(u)); });
}

SNMPUSERS_API int DelUserFromSnmpUserConf_createUser(const char* user_name) {
    return with_user(user_name, "DelUserFromSnmpUserConf_createUser",
                     [](const UserName& u) { return result_of(remove_directives_after_backup(u)); });
}

SNMPUSERS_API int removeCreateUserEntry(const char* user_name) {
    return with_user(user_name, "removeCreateUserEntry",
                     [](const UserName& u) { return result_of(remove_directives_via_scratch(u)); });
}

SNMPUSERS_API int DelUserFromSnmpdConf(const char* user_name) {
    return with_user(user_name, "DelUserFromSnmpdConf",
                     [](const UserName& u) { return result_of(remove_store_lines(u)); });
}

SNMPUSERS_API int ModUserSnmpdConf(const char* user_name, int auth_selector, int priv_selector) {
    (void)auth_selector;  // the stored authentication protocol never changes
    return with_user(user_name, "ModUserSnmpdConf", [&](const UserName& u) {
        if (!privacy_switch_possible(u, priv_selector)) {
            say(messages::privacy_key_needs_password, "ModSnmpdConf");
            return -1;
        }
        return result_of(switch_store_privacy(u, priv_selector));
    });
}

SNMPUSERS_API int AddSNMPUserPwd(const char* user_name, const char* password, int auth_selector,
                                 int priv_selector, uint8_t access_selector) {
    return with_user(user_name, "AddSNMPUserPwd", [&](const UserName& u) {
        // Takes selectors, not public codes, and passes them on without a range check of its own:
        // read-only is 0 here but 1 in SNMPAddUser.
        return add_user(u, password, auth_selector, priv_selector, access_selector);
    });
}

SNMPUSERS_API int SNMPAddUser(const char* user_name, const char* password, int access, int auth,
                              uint8_t priv) {
    // Passes no separate privacy password; SNMPAddUserPasswords is the entry that takes one.
    return add_with_public_codes(user_name, "SNMPAddUser", password, nullptr, access, auth, priv);
}

SNMPUSERS_API int SNMPAddUserPasswords(const char* user_name, const char* auth_password,
                                       const char* priv_password, int access, int auth, int priv) {
    return add_with_public_codes(user_name, "SNMPAddUserPasswords", auth_password, priv_password, access,
                                 auth, priv);
}

}  // extern "C"
