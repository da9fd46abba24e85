// SPDX-License-Identifier: Apache-2.0
// The exported C functions: check the arguments, call one operation, turn
// its outcome into the result and the thread's error code. No exception
// passes this layer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>

#include "changed_names.hpp"
#include "erased_users.hpp"
#include "run_files.hpp"
#include "audit.hpp"
#include "backups.hpp"
#include "change_lock.hpp"
#include "diagnostics.hpp"
#include "last_error.hpp"
#include "paths.hpp"
#include "privacy_keys.hpp"
#include "settings_file.hpp"
#include "snmpusers.h"
#include "user_name.hpp"
#include "user_ops.hpp"

namespace snmpusers {
namespace {

// One exported operation: its error code and its one line for a -1 are
// settled here (see last_error.hpp), and no exception gets past.
template <typename F>
int guarded(const char* operation, F&& body) noexcept {
    // Declared outside the try so that the handler can still finish it. After an exception a cause
    // already recorded stays; without one the fallback, SNMPUSERS_ERROR_IO, is used.
    Operation scope(operation);
    try {
        return scope.finish(body());
    } catch (...) {
        return scope.finish(-1);
    }
}

int result_of(bool ok) { return ok ? 0 : -1; }

// Runs `body` under the library's lock; -1 when the lock cannot be had.
template <typename F>
int under_lock(const char* operation, F&& body) {
    // The lock lives only as long as this call, so it goes out of scope before guarded() settles
    // the lines and tells the observer. Not noexcept itself: it has to run inside guarded().
    ChangeLock lock(LockMode::exclusive, operation);
    return lock.held() ? body() : -1;
}

// Runs a change under the library's lock.
template <typename F>
int locked(const char* operation, F&& body) noexcept {
    return guarded(operation, [&] { return under_lock(operation, body); });
}

// Checks the name, then runs the change on it under the lock. A change that
// succeeded records the name for the next apply to confirm.
template <typename F>
int with_user(const char* user_name, const char* operation, F&& body) noexcept {
    // The name is checked before the lock is asked for, so a bad name is refused without waiting
    // for another change.
    return guarded(operation, [&] {
        auto user = UserName::check(user_name, operation);
        return user ? under_lock(operation,
                                 [&] {
                                     const int result = body(*user);
                                     // Recorded while the exclusive lock is still held, so that
                                     // SNMPPendingUsers, which reads under the shared lock, does
                                     // not look between the change and its record. A failed change
                                     // leaves no name here.
                                     if (result == 0) {
                                         confirm::record_changed_user(user->str());
                                     }
                                     return result;
                                 })
                    : -1;
    });
}
// A settings operation's result; a missing file is named in its line.
int result_of(settings::Result r) {
    // Only the missing file gets its line and code here. For any other failure the -1 goes up as
    // it is, and finish() adds the fallback code and a line if no step gave them.
    if (r == settings::Result::missing) {
        say(messages::settings_open, current_operation(), paths::settings_file);
        set_last_error(SNMPUSERS_ERROR_IO);
    }
    return r == settings::Result::ok ? 0 : -1;
}

// A removal's step as a result: a user that was not there is NO_SUCH_USER.
int outcome_of(Step step) {
    // Records the code without a line. If no step printed one, finish() builds it from the code,
    // as in "DelUserFromSnmpdConf: no such user".
    if (step == Step::not_found) {
        set_last_error(SNMPUSERS_ERROR_NO_SUCH_USER);
    }
    return result_of(step);
}

// GetSNMPUser's line for a user it could not read.
void say_why_unread(const UserName& user) {
    // Goes by the code the failed read left, so it must run before anything else records a cause.
    if (last_error() == SNMPUSERS_ERROR_NO_SUCH_USER) {
        say(messages::no_such_user, "GetSNMPUser", user.c_str());
    } else {
        // errno is looked at only when access() failed. Just a file that does not exist gets the
        // "open" line; one that is there but could not be used gets the "read" line.
        const bool missing = ::access(paths::settings_file, F_OK) != 0 && errno == ENOENT;
        say(missing ? messages::settings_open : messages::settings_read, "GetSNMPUser", paths::settings_file);
    }
}

// A code outside its table, refused before the name is looked at.
int refuse_code(const char* operation, const char* what, int value) noexcept {
    // Opens an Operation of its own, so exported functions call it before they enter guarded().
    // Status 2 given to SNMPSetUserEnabled prints "SNMPSetUserEnabled: invalid status code 2".
    return guarded(operation, [&] {
        say(messages::invalid_code, operation, what, value);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    });
}

// PublicCode to selector; -1 for index 0, which no code has.
// AuthProtocolCode 1..7: SHA, MD5, none, SHA-224, SHA-256, SHA-384, SHA-512.
constexpr int auth_selectors[] = {-1, 1, 0, 2, 3, 4, 5, 6};
// PrivProtocolCode 1..5: DES, AES, none, AES-192, AES-256.
constexpr int priv_selectors[] = {-1, 0, 1, 2, 3, 4};
// add_with_selectors indexes these tables without a bounds check, so the codes must have passed
// unknown_code first. A new code needs an entry here and a wider range there. Authentication code
// 5 (SHA-256) gives selector 4, privacy code 2 (AES) gives 1, access code 2 gives 1.
constexpr int access_selectors[] = {-1, 0, 1};  // read-only, read-write

// A public code of an add that lies outside its table, refused before the
// name is looked at.
struct UnknownCode {
    // Points to a string literal, so a copy stays valid after the table in unknown_code is gone.
    const char* what;
    int value;
};
// Gives the first bad code in the order access, authentication, privacy: with access 3 and privacy
// 9, only the access code is named.
std::optional<UnknownCode> unknown_code(int access, int auth, int priv) {
    const struct {
        UnknownCode code;
        bool known;
    } codes[] = {{{"access", access}, access >= 1 && access <= 2},
                 {{"authentication", auth}, auth >= 1 && auth <= 7},
                 {{"privacy", priv}, priv >= 1 && priv <= 5}};
    for (const auto& c : codes) {
        if (!c.known) {
            return c.code;
        }
    }
    return std::nullopt;
}

// The add of a checked name with public codes known to be in their tables.
int add_with_selectors(const UserName& user, const char* password, const char* priv_password, int access,
                       int auth, int priv, AddMode mode, const ChangeOptions& options = {}) {
    // The cast is lossless, since a checked access code selects 0 or 1 and never the -1 at index
    // 0.
    const int r = add_user(user, password, auth_selectors[auth], priv_selectors[priv],
                           static_cast<uint8_t>(access_selectors[access]), priv_password, mode, options);
    // finish() takes only -1 for a failure, so every nonzero result is turned into that.
    return r == 0 ? 0 : -1;
}

// Public codes to selectors; a code outside its table is refused quietly.
int add_with_public_codes(const char* user_name, const char* operation, const char* password,
                          const char* priv_password, int access, int auth, int priv,
                          AddMode mode = AddMode::add_or_replace) noexcept {
    // Runs before with_user, so a bad code costs no lock and is reported even when the name is bad
    // too.
    if (const auto bad = unknown_code(access, auth, priv)) {
        return refuse_code(operation, bad->what, bad->value);
    }
    return with_user(user_name, operation, [&](const UserName& u) {
        return add_with_selectors(u, password, priv_password, access, auth, priv, mode);
    });
}

// A create makes keys, so it needs a password.
bool lacks_password(const char* password) { return password == nullptr || password[0] == '\0'; }

// Shared by SNMPCreateUser and SNMPCheckAddUser, so that the check and the real call refuse with
// the same line and code.
int refuse_create_without_password(const char* operation) noexcept {
    return guarded(operation, [&] {
        say(messages::invalid_password, operation);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    });
}

// The lock a batch holds between SNMPBeginChanges and SNMPEndChanges; the
// thread's calls meanwhile nest inside it.
thread_local std::unique_ptr<ChangeLock> batch_lock;

// Every state but absent counts, so a marker that exists but cannot be opened properly is still
// reported.
bool run_file_stands(const char* path) { return open_run_file(path, O_RDONLY).state != RunFileState::absent; }

// The names that wait for an apply, each once (an erased one as erased).
std::map<std::string, bool> pending_names(uint32_t& flags) {
    // The map merges both sources into one entry per name and keeps them sorted, so the caller
    // gets them in the same order each time.
    std::map<std::string, bool> names;
    const confirm::ChangedRecord changed = confirm::recorded_changes();
    for (const std::string& name : changed.names) {
        names.emplace(name, false);
    }
    for (const std::string& name : apply::erased_users()) {
        // Assignment, not emplace: a name that is already in the map as changed must turn into an
        // erased one.
        names[name] = true;
    }
    auto flag_if = [](bool set, SNMPPendingFlags flag) { return set ? static_cast<uint32_t>(flag) : 0u; };
    // A change that concerns every user has no name to list, so it shows only as a flag. Callers
    // therefore have to look at the flags even when the map is empty.
    flags = flag_if(changed.every_user, SNMP_PENDING_EVERY_USER) |
            flag_if(run_file_stands(paths::apply_marker), SNMP_PENDING_APPLY_INTERRUPTED) |
            flag_if(run_file_stands(paths::erase_marker), SNMP_PENDING_ERASE_INTERRUPTED);
    return names;
}

}  // namespace
}  // namespace snmpusers

using namespace snmpusers;

extern "C" {

// Runs outside any Operation, whose constructor would clear the very code the caller asks for.
SNMPUSERS_API SNMPUsersError SNMPUsersLastError(void) { return last_error(); }

SNMPUSERS_API const char* SNMPUsersErrorText(SNMPUsersError code) { return error_text(code); }

SNMPUSERS_API const char* SNMPUsersVersion(void) { return SNMPUSERS_VERSION_STRING; }

SNMPUSERS_API void SNMPUsersSetDiagnosticHandler(void (*handler)(const char* operation, const char* line,
                                                                 void* context),
                                                 void* context) {
    set_diagnostic_handler(handler, context);
}

// Takes no lock. The name is checked before the pointer, so with both bad the line is about the
// name.
SNMPUSERS_API int GetSNMPUser(const char* user_name, unsigned char* settings_out) {
    return guarded("GetSNMPUser", [&] {
        auto user = UserName::check(user_name, "GetSNMPUser");
        if (!user) {
            return -1;
        }
        if (settings_out == nullptr) {
            // No line is said here; finish() prints "GetSNMPUser: invalid argument" from the code.
            set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
            return -1;
        }
        // The same read fills a four-byte array in SNMPGetUser, so the caller's array needs room
        // for four bytes.
        if (!settings::read_user(*user, settings_out)) {
            say_why_unread(*user);
            return -1;
        }
        return 0;
    });
}

// Uses Operation directly instead of guarded(), because the outputs must be written and 0 returned
// on every path, an exception included.
SNMPUSERS_API int SNMPGetUser(const char* user_name, unsigned char* status, unsigned char* access,
                              unsigned char* auth, unsigned char* priv) {
    unsigned char values[4] = {0, 0, 0, 0};
    // Always 0; the error code tells why the values are zeros.
    Operation scope("SNMPGetUser");
    try {
        auto user = UserName::check(user_name, "SNMPGetUser");
        // Clears whatever a failed read left behind, so the caller never gets a mix of real values
        // and zeros.
        if (user && !settings::read_user(*user, values)) {
            std::memset(values, 0, sizeof values);
        }
    } catch (...) {
        std::memset(values, 0, sizeof values);
        // Set by hand, since finish_keeping_cause() applies no fallback code.
        set_last_error(SNMPUSERS_ERROR_IO);
    }
    unsigned char* outs[4] = {status, access, auth, priv};
    for (int i = 0; i < 4; ++i) {
        // Each output is optional; a null pointer skips just that value.
        if (outs[i] != nullptr) {
            *outs[i] = values[i];
        }
    }
    return scope.finish_keeping_cause(0);
}

SNMPUSERS_API int SetSNMPConfig(const char* user_name, SNMPUserSettings settings_word) {
    // Built before guarded() opens its Operation, because observe_next_operation refuses once one
    // is running, and still alive when that operation ends. The other audited calls below keep the
    // same order.
    AuditedChange change(user_name, audit::settings_word(settings_word));
    return guarded("SetSNMPConfig", [&] {
        // Spells out the check and the lock instead of using with_user, which would also record
        // the name for the next apply. DelFromSNMPConfig does the same.
        auto user = UserName::check(user_name, "SetSNMPConfig");
        return user ? under_lock("SetSNMPConfig",
                             [&] { return result_of(settings::write_user(*user, settings_word)); })
                    : -1;
    });
}

SNMPUSERS_API int DelFromSNMPConfig(const char* user_name) {
    AuditedChange change(user_name);
    return guarded("DelFromSNMPConfig", [&] {
        auto user = UserName::check(user_name, "DelFromSNMPConfig");
        return user ? under_lock("DelFromSNMPConfig", [&] { return result_of(settings::remove_user(*user)); })
                    : -1;
    });
}

SNMPUSERS_API int createDefaultSNMPConfFile(void) {
    AuditedChange change;
    return locked("createDefaultSNMPConfFile",
                  [] { return result_of(settings::write_default_file()); });
}

SNMPUSERS_API int DumpToIniFile(struct _dictionary_* dictionary) {
    AuditedChange change;
    return locked("DumpToIniFile", [&] {
        // Checked under the lock, so when the lock cannot be had that failure is reported, not the
        // null dictionary.
        if (dictionary == nullptr) {
            set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
            return -1;
        }
        return result_of(settings::write_dictionary(dictionary, "DumpToIniFile"));
    });
}

// Holds the exclusive lock, so the library's own changes do not alter the files while they are
// copied.
SNMPUSERS_API int InitBackupConf(void) {
    return locked("InitBackupConf", [] { return result_of(take_backups()); });
}

SNMPUSERS_API int SNMPDelUser(const char* user_name) {
    AuditedChange change(user_name);
    return with_user(user_name, "SNMPDelUser", [](const UserName& u) { return delete_user(u); });
}

// The same deletion as SNMPDelUser; only the operation name that lines and observer get is
// different.
SNMPUSERS_API int DelSNMPUser(const char* user_name) {
    AuditedChange change(user_name);
    return with_user(user_name, "DelSNMPUser", [](const UserName& u) { return delete_user(u); });
}

// This and the next three calls each run a single step of a removal, where SNMPDelUser runs
// delete_user. A user the step does not find makes the call fail with
// SNMPUSERS_ERROR_NO_SUCH_USER, and the name is then not recorded for an apply.
SNMPUSERS_API int DelUserFromSnmpUserConf(const char* user_name) {
    AuditedChange change(user_name);
    return with_user(user_name, "DelUserFromSnmpUserConf",
                     [](const UserName& u) { return outcome_of(remove_access_block(u)); });
}

SNMPUSERS_API int DelUserFromSnmpUserConf_createUser(const char* user_name) {
    AuditedChange change(user_name);
    return with_user(user_name, "DelUserFromSnmpUserConf_createUser",
                     [](const UserName& u) { return outcome_of(remove_directives_after_backup(u)); });
}

SNMPUSERS_API int removeCreateUserEntry(const char* user_name) {
    AuditedChange change(user_name);
    return with_user(user_name, "removeCreateUserEntry",
                     [](const UserName& u) { return outcome_of(remove_directives_via_scratch(u)); });
}

SNMPUSERS_API int DelUserFromSnmpdConf(const char* user_name) {
    AuditedChange change(user_name);
    return with_user(user_name, "DelUserFromSnmpdConf",
                     [](const UserName& u) { return outcome_of(remove_store_lines(u)); });
}

// Takes selectors, not public codes: AES is 1 here but 2 in SNMPAddUser.
SNMPUSERS_API int ModUserSnmpdConf(const char* user_name, int auth_selector, int priv_selector) {
    AuditedChange change(user_name, audit::privacy_selector(priv_selector));
    (void)auth_selector;  // the stored authentication protocol never changes
    return with_user(user_name, "ModUserSnmpdConf", [&](const UserName& u) {
        // Asked before the store is touched, so a switch that cannot work ends here with nothing
        // changed by this call.
        if (!privacy_switch_possible(u, priv_selector)) {
            return -1;
        }
        return outcome_of(switch_store_privacy(u, priv_selector));
    });
}

// Takes selectors and hands them to add_user without the tables or unknown_code. The order also
// differs from SNMPAddUser: authentication, privacy, then access.
SNMPUSERS_API int AddSNMPUserPwd(const char* user_name, const char* password, int auth_selector,
                                 int priv_selector, uint8_t access_selector) {
    AuditedChange change(user_name, audit::selectors(access_selector, auth_selector, priv_selector, password));
    return with_user(user_name, "AddSNMPUserPwd", [&](const UserName& u) {
        return add_user(u, password, auth_selector, priv_selector, access_selector);
    });
}

SNMPUSERS_API int SNMPAddUser(const char* user_name, const char* password, int access, int auth,
                              uint8_t priv) {
    AuditedChange change(user_name, audit::public_codes(access, auth, priv, password));
    // The null stands for the privacy password, which this call has no parameter for.
    return add_with_public_codes(user_name, "SNMPAddUser", password, nullptr, access, auth, priv);
}

SNMPUSERS_API int SNMPAddUserPasswords(const char* user_name, const char* auth_password,
                                       const char* priv_password, int access, int auth, int priv) {
    AuditedChange change(user_name, audit::public_codes(access, auth, priv, auth_password));
    return add_with_public_codes(user_name, "SNMPAddUserPasswords", auth_password, priv_password, access,
                                 auth, priv);
}

SNMPUSERS_API int SNMPCreateUser(const char* user_name, const char* auth_password, const char* priv_password,
                                 int access, int auth, int priv) {
    AuditedChange change(user_name, audit::public_codes(access, auth, priv, auth_password));
    // Comes before the codes are checked, so a create with neither a password nor valid codes is
    // refused for the password. SNMPCheckAddUser has to keep this order.
    if (lacks_password(auth_password)) {
        return refuse_create_without_password("SNMPCreateUser");
    }
    return add_with_public_codes(user_name, "SNMPCreateUser", auth_password, priv_password, access, auth, priv,
                                 AddMode::create_only);
}

SNMPUSERS_API int SNMPEraseUser(const char* user_name) {
    AuditedChange change(user_name);
    // On success with_user records the name as changed as well; pending_names lets the erased
    // entry win.
    return with_user(user_name, "SNMPEraseUser", [](const UserName& u) { return erase_user(u); });
}

SNMPUSERS_API int SNMPSetUserEnabled(const char* user_name, int enabled) {
    AuditedChange change(user_name, audit::status(enabled));
    // Only 0 and 1 are taken; another nonzero value is refused, not read as true.
    if (enabled != 0 && enabled != 1) {
        return refuse_code("SNMPSetUserEnabled", "status", enabled);
    }
    return with_user(user_name, "SNMPSetUserEnabled",
                     [&](const UserName& u) { return set_user_enabled(u, enabled == 1); });
}

SNMPUSERS_API int SNMPChangeUserPasswords(const char* user_name, const char* auth_password,
                                          const char* priv_password) {
    AuditedChange change(user_name, audit::passwords(auth_password, priv_password));
    // Neither password is checked at this level; both go to change_user_passwords as given, null
    // included.
    return with_user(user_name, "SNMPChangeUserPasswords", [&](const UserName& u) {
        return change_user_passwords(u, auth_password, priv_password);
    });
}

SNMPUSERS_API int SNMPSetUserAccess(const char* user_name, int access) {
    AuditedChange change(user_name, audit::access(access));
    if (access != SNMP_ACCESS_READ_ONLY && access != SNMP_ACCESS_READ_WRITE) {
        return refuse_code("SNMPSetUserAccess", "access", access);
    }
    // Passes the public code on as it is, while the add calls translate it to a selector first.
    return with_user(user_name, "SNMPSetUserAccess", [&](const UserName& u) { return set_user_access(u, access); });
}

// Reads without taking the library's lock. A null record is found only after the name has passed,
// and gets its line from finish().
SNMPUSERS_API int SNMPFindUser(const char* user_name, SNMPUserRecord* record) {
    return guarded("SNMPFindUser", [&] {
        auto user = UserName::check(user_name, "SNMPFindUser");
        if (!user) {
            return -1;
        }
        if (record == nullptr) {
            set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
            return -1;
        }
        return find_user_record(*user, *record);
    });
}

SNMPUSERS_API int SNMPBeginChanges(void) {
    return guarded("SNMPBeginChanges", [] {
        // The pointer is per thread, so this catches only a second begin on the same thread. A
        // batch on another thread is met at the ChangeLock below.
        if (batch_lock) {
            say("SNMPBeginChanges: a batch is already begun\n");
            set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
            return -1;
        }
        // Kept in a local until it is known to be held: a failed attempt leaves batch_lock empty,
        // and the thread can simply begin again.
        auto lock = std::make_unique<ChangeLock>(LockMode::exclusive, "SNMPBeginChanges");
        if (!lock->held()) {
            return -1;
        }
        batch_lock = std::move(lock);
        return 0;
    });
}

// Has to run on the thread that began the batch, since another thread sees its own empty pointer.
// Without a batch it does nothing.
SNMPUSERS_API void SNMPEndChanges(void) { batch_lock.reset(); }

SNMPUSERS_API int SNMPPendingUsers(SNMPPendingUser* users, uint32_t capacity, uint32_t* count, uint32_t* flags) {
    return guarded("SNMPPendingUsers", [&] {
        // A null array is allowed only with capacity 0, which is how a caller asks for the count
        // and flags alone.
        if (count == nullptr || flags == nullptr || (users == nullptr && capacity != 0)) {
            say("SNMPPendingUsers: invalid argument\n");
            set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
            return -1;
        }
        ChangeLock lock(LockMode::shared, "SNMPPendingUsers");
        if (!lock.held()) {
            return -1;
        }
        // Collected in a local so that the caller's flags are written only when the call succeeds.
        uint32_t found_flags = 0;
        const auto names = pending_names(found_flags);
        *count = static_cast<uint32_t>(names.size());
        // The count is already set, so a caller refused here knows how much room to bring. With 3
        // names and capacity 2 the call fails, count is 3, and neither the array nor the flags are
        // touched. A null array with capacity 0 succeeds instead.
        if (names.size() > capacity) {
            if (capacity != 0 || users != nullptr) {
                say("SNMPPendingUsers: %u users wait, room for %u\n", *count, capacity);
                set_last_error(SNMPUSERS_ERROR_TOO_SMALL);
                return -1;
            }
            *flags = found_flags;
            return 0;
        }
        uint32_t i = 0;
        // Stays inside the array because the size was compared with the capacity above. With no
        // names the body never runs, so a null array is not touched.
        for (const auto& [name, erased] : names) {
            SNMPPendingUser& u = users[i++];
            // Clearing first gives the terminator: the copy takes at most one byte less than the
            // field, so a zero always follows the name.
            std::memset(&u, 0, sizeof u);
            std::memcpy(u.name, name.data(), std::min(name.size(), sizeof u.name - 1));
            u.erased = erased ? 1 : 0;
        }
        *flags = found_flags;
        return 0;
    });
}

// Runs no Operation, so the thread's last error stays as it was.
SNMPUSERS_API void SNMPUsersSetLockWait(uint32_t milliseconds) {
    set_lock_wait_bound(std::chrono::milliseconds{milliseconds});
}

SNMPUSERS_API int SNMPCheckAddUser(const char* user_name, const char* auth_password, const char* priv_password,
                                   int access, int auth, int priv, int create_only) {
    constexpr const char* operation = "SNMPCheckAddUser";
    // Tested first because the password check below depends on it; a value such as 2 is refused
    // before anything else is looked at.
    if (create_only != 0 && create_only != 1) {
        return refuse_code(operation, "create_only", create_only);
    }
    // The add's checks in the add's order, with nothing written at the end:
    // what the call would refuse, this refuses with the same line and code.
    if (create_only == 1 && lacks_password(auth_password)) {
        return refuse_create_without_password(operation);
    }
    if (const auto bad = unknown_code(access, auth, priv)) {
        return refuse_code(operation, bad->what, bad->value);
    }
    // Uses guarded() rather than with_user: a check must not take the exclusive lock or record the
    // name as changed. For the same reason no AuditedChange is made.
    return guarded(operation, [&] {
        auto user = UserName::check(user_name, operation);
        if (!user) {
            return -1;
        }
        // Shared: it reads the files as a change would find them, and
        // writes nothing (nor finishes anything a kill interrupted).
        ChangeLock lock(LockMode::shared, operation);
        if (!lock.held()) {
            return -1;
        }
        // Goes through the same function as the real add, so the translated codes and the mode are
        // identical and only `check_only` differs.
        return add_with_selectors(*user, auth_password, priv_password, access, auth, priv,
                                  create_only == 1 ? AddMode::create_only : AddMode::add_or_replace,
                                  ChangeOptions{.check_only = true});
    });
}

}  // extern "C"
