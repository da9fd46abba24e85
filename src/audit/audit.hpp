// SPDX-License-Identifier: Apache-2.0
// The audit trail: one syslog line (LOG_AUTHPRIV, LOG_NOTICE) for every
// exported call that changes a user, the agent's files or the settings file,
// whether it succeeds or is refused:
//
//   libsnmpusers: operation=SNMPAddUser user=alice access=read-write auth=SHA
//     priv=AES password=new result=ok pid=812 uid=0
//   libsnmpusers: operation=SNMPDelUser user=bob result=failed error=2
//     reason="SNMPDelUser: no such user bob" pid=812 uid=0
//
// (one line each). An exported change declares itself with an AuditedChange
// as its first statement, before its Operation; the Operation tells it how
// the call ended. A change made from inside another exported call is the
// outer call's business, so it writes nothing of its own: one line per call
// the caller made. No password, key or part of one ever reaches the line:
// it holds what the caller asked for in codes and names, and the reason is
// the line the library printed (which never holds a secret either).
//
// syslog() is called without openlog(), so the caller's own identity,
// options and facility stay as it set them: the line carries the caller's
// ident (its program name unless it called openlog) and the facility is
// given with each line. glibc opens its connection to /dev/log at the first
// line (close-on-exec) and keeps it until the caller's closelog(); a
// setlogmask() of the caller that leaves out LOG_NOTICE also drops these
// lines. The setting "audit:enabled" of the library's settings file
// (default yes) turns the trail off.
#pragma once

#include <cstdint>

#include "last_error.hpp"
#include "snmpusers.h"

namespace snmpusers {

// What a change asks for, as its audit line shows it ("access=read-write
// auth=SHA priv=AES password=new"). Fixed size, so that declaring a change
// can never fail.
struct RequestedSettings {
    char text[128] = "";
};

namespace audit {

// SNMPAddUser and SNMPAddUserPasswords: the public codes.
RequestedSettings public_codes(int access, int auth, int priv, const char* password) noexcept;
// AddSNMPUserPwd: the selectors.
RequestedSettings selectors(int access_selector, int auth_selector, int priv_selector,
                            const char* password) noexcept;
// SetSNMPConfig: the settings word.
RequestedSettings settings_word(SNMPUserSettings settings) noexcept;
// ModUserSnmpdConf: the privacy selector ("priv=unchanged" for none).
RequestedSettings privacy_selector(int priv_selector) noexcept;
// SNMPSetUserEnabled: "status=enabled|disabled".
RequestedSettings status(int enabled) noexcept;
// SNMPSetUserAccess: "access=read-only|read-write".
RequestedSettings access(int access) noexcept;
// SNMPChangeUserPasswords: which keys are new ("auth_password=new priv_password=kept").
RequestedSettings passwords(const char* auth_password, const char* priv_password) noexcept;

}  // namespace audit

class AuditedChange final : private OperationObserver {
public:
    // `user_name` as the caller passed it (null for a change that is about
    // no single user); it must outlive the call, as the caller's argument
    // does.
    explicit AuditedChange(const char* user_name = nullptr, const RequestedSettings& requested = {}) noexcept;
    ~AuditedChange();
    AuditedChange(const AuditedChange&) = delete;
    AuditedChange& operator=(const AuditedChange&) = delete;

private:
    void operation_ended(const char* operation, int result, SNMPUsersError code,
                         const char* last_line) noexcept override;

    const char* user_name_;
    RequestedSettings requested_;
};

}  // namespace snmpusers
