// SPDX-License-Identifier: Apache-2.0
#include "audit.hpp"

#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent_protocols.hpp"
#include "audit_fields.hpp"
#include "library_settings.hpp"

namespace snmpusers {
namespace {

// Enough of a name the library refused to tell what was sent; a valid name
// is at most 32 bytes.
constexpr size_t shown_name_bytes = 64;

// The highest selector of either protocol table.
constexpr int last_selector = 6;

constexpr int auth_none_selector = 2;

const char* access_name(int code) {
    switch (code) {
    case SNMP_ACCESS_NONE:
        return "none";
    case SNMP_ACCESS_READ_ONLY:
        return "read-only";
    case SNMP_ACCESS_READ_WRITE:
        return "read-write";
    }
    return nullptr;
}

const char* auth_name_of_selector(int selector) {
    if (selector == auth_none_selector) {
        return "none";
    }
    const agent::Protocol* p = agent::auth_protocol_of_selector(selector);
    return p != nullptr ? p->keyword : nullptr;
}

const char* priv_name_of_selector(int selector) {
    if (selector == agent::priv_none_selector) {
        return "none";
    }
    const agent::Protocol* p = agent::priv_protocol_of_selector(selector);
    return p != nullptr ? p->keyword : nullptr;
}

// The public codes name the protocols that the selectors offer.
const char* name_of_code(int code, unsigned char none_code, const agent::Protocol* (*protocol_of_selector)(int)) {
    if (code == none_code) {
        return "none";
    }
    for (int selector = 0; selector <= last_selector; ++selector) {
        const agent::Protocol* p = protocol_of_selector(selector);
        if (p != nullptr && p->code == code) {
            return p->keyword;
        }
    }
    return nullptr;
}

const char* auth_name_of_code(int code) {
    return name_of_code(code, agent::auth_none_code, agent::auth_protocol_of_selector);
}

const char* priv_name_of_code(int code) {
    return name_of_code(code, agent::priv_none_code, agent::priv_protocol_of_selector);
}

// Appends " key=NAME", or " key=unknown(N)" for a value outside its table.
void append_named(RequestedSettings& settings, const char* key, const char* name, int value) {
    const size_t used = std::strlen(settings.text);
    const char* space = used == 0 ? "" : " ";
    if (name != nullptr) {
        std::snprintf(settings.text + used, sizeof settings.text - used, "%s%s=%s", space, key, name);
    } else {
        std::snprintf(settings.text + used, sizeof settings.text - used, "%s%s=unknown(%d)", space, key, value);
    }
}

// Only whether the change brings a password; never the password.
void append_password(RequestedSettings& settings, const char* password) {
    const bool given = password != nullptr && password[0] != '\0';
    append_named(settings, "password", given ? "new" : "kept", 0);
}

using audit_fields::append_field;

void append_user(std::string& line, const char* user_name) {
    if (user_name == nullptr) {
        return;
    }
    const size_t length = strnlen(user_name, shown_name_bytes + 1);
    if (length > shown_name_bytes) {
        append_field(line, "user", std::string(user_name, shown_name_bytes) + "...");
    } else {
        append_field(line, "user", std::string_view(user_name, length));
    }
}

// Read after the change has said all it says: a settings file or value
// that is ignored gets no line here (the operations that use the settings
// for their work report it), and leaves the trail on.
bool trail_enabled() {
    try {
        return LibrarySettings::read(LibrarySettings::Complaints::silent).flag("audit:enabled", true);
    } catch (...) {
        return true;  // a trail that cannot be turned off stays on
    }
}

}  // namespace

namespace audit {

RequestedSettings public_codes(int access, int auth, int priv, const char* password) noexcept {
    RequestedSettings settings;
    append_named(settings, "access", access == SNMP_ACCESS_NONE ? nullptr : access_name(access), access);
    append_named(settings, "auth", auth_name_of_code(auth), auth);
    append_named(settings, "priv", priv_name_of_code(priv), priv);
    append_password(settings, password);
    return settings;
}

RequestedSettings selectors(int access_selector, int auth_selector, int priv_selector,
                            const char* password) noexcept {
    RequestedSettings settings;
    // Any access selector but read-only and read-write grants nothing.
    const int access = access_selector == SNMP_SELECT_READ_ONLY    ? SNMP_ACCESS_READ_ONLY
                       : access_selector == SNMP_SELECT_READ_WRITE ? SNMP_ACCESS_READ_WRITE
                                                                   : SNMP_ACCESS_NONE;
    append_named(settings, "access", access_name(access), access_selector);
    append_named(settings, "auth", auth_name_of_selector(auth_selector), auth_selector);
    append_named(settings, "priv", priv_name_of_selector(priv_selector), priv_selector);
    append_password(settings, password);
    return settings;
}

RequestedSettings settings_word(SNMPUserSettings word) noexcept {
    const int status = static_cast<int>(word & 0xffu);
    const int access = static_cast<int>((word >> 8) & 0xffu);
    const int auth = static_cast<int>((word >> 16) & 0xffu);
    const int priv = static_cast<int>((word >> 24) & 0xffu);
    RequestedSettings settings;
    append_named(settings, "status",
                 status == SNMP_STATUS_ENABLED    ? "enabled"
                 : status == SNMP_STATUS_DISABLED ? "disabled"
                                                  : nullptr,
                 status);
    append_named(settings, "access", access_name(access), access);
    // The settings file stores 0 where nothing was said.
    append_named(settings, "auth", auth == 0 ? "unset" : auth_name_of_code(auth), auth);
    append_named(settings, "priv", priv == 0 ? "unset" : priv_name_of_code(priv), priv);
    return settings;
}

RequestedSettings privacy_selector(int priv_selector) noexcept {
    RequestedSettings settings;
    append_named(settings, "priv",
                 priv_selector == agent::priv_none_selector ? "unchanged" : priv_name_of_selector(priv_selector),
                 priv_selector);
    return settings;
}

RequestedSettings status(int enabled) noexcept {
    RequestedSettings settings;
    append_named(settings, "status", enabled == 1 ? "enabled" : enabled == 0 ? "disabled" : nullptr, enabled);
    return settings;
}

RequestedSettings access(int access) noexcept {
    RequestedSettings settings;
    append_named(settings, "access", access == SNMP_ACCESS_NONE ? nullptr : access_name(access), access);
    return settings;
}

RequestedSettings passwords(const char* auth_password, const char* priv_password) noexcept {
    const bool new_auth = auth_password != nullptr && auth_password[0] != '\0';
    // A null privacy password is the authentication one; an empty one keeps the key.
    const bool new_priv = priv_password == nullptr ? new_auth : priv_password[0] != '\0';
    RequestedSettings settings;
    append_named(settings, "auth_password", new_auth ? "new" : "kept", 0);
    append_named(settings, "priv_password", new_priv ? "new" : "kept", 0);
    return settings;
}

}  // namespace audit

AuditedChange::AuditedChange(const char* user_name, const RequestedSettings& requested) noexcept
    : user_name_(user_name), requested_(requested) {
    observe_next_operation(this);
}

AuditedChange::~AuditedChange() { stop_observing(this); }

void AuditedChange::operation_ended(const char* operation, int result, SNMPUsersError code,
                                    const char* last_line) noexcept {
    try {
        std::string line = "libsnmpusers:";
        append_field(line, "operation", operation);
        append_user(line, user_name_);
        if (requested_.text[0] != '\0') {
            line += ' ';
            line += requested_.text;
        }
        if (result == -1) {
            append_field(line, "result", "failed");
            append_field(line, "error", std::to_string(static_cast<int>(code)));
            append_field(line, "reason", *last_line != '\0' ? last_line : error_text(code));
        } else {
            append_field(line, "result", "ok");
        }
        append_field(line, "pid", std::to_string(::getpid()));
        append_field(line, "uid", std::to_string(::getuid()));
        if (::geteuid() != ::getuid()) {
            append_field(line, "euid", std::to_string(::geteuid()));
        }
        if (trail_enabled()) {
            ::syslog(LOG_AUTHPRIV | LOG_NOTICE, "%s", line.c_str());
        }
    } catch (...) {
        // Without memory for the line there is no line; the change stands.
    }
}

}  // namespace snmpusers
