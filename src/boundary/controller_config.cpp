// SPDX-License-Identifier: Apache-2.0
// The controller's own SNMP configuration, fetched with an OEM IPMI request.
#include <cstring>

#include "diagnostics.hpp"
#include "fallback_record.hpp"
#include "last_error.hpp"
#include "libipmi.h"
#include "snmpusers.h"
#include "tavrin_common_interface.h"

namespace snmpusers {
namespace {

constexpr uint8_t oem_netfn_lun = 0xF0;  // network function 0x3C, LUN 0
constexpr uint8_t get_snmp_config = 0x65;
constexpr size_t response_size = 1 + sizeof(SNMPConfigRecord);  // completion code first

template <size_t N, size_t M>
void copy_text(char (&field)[N], const char (&text)[M]) {
    static_assert(M <= N, "fallback text longer than its field");
    std::memset(field, 0, N);
    std::memcpy(field, text, M - 1);
}

SNMPConfigRecord fallback_record() {
    SNMPConfigRecord r;
    std::memset(&r, 0, sizeof r);
    const auto& s = fallback::settings;
    r.setting_0 = s[0];
    r.setting_1 = s[1];
    r.setting_36 = s[2];
    r.setting_37 = s[3];
    r.setting_38 = s[4];
    r.setting_39 = s[5];
    r.setting_105 = s[6];
    copy_text(r.ro_community, fallback::ro_community);
    copy_text(r.rw_community, fallback::rw_community);
    copy_text(r.user_name, fallback::user_name);
    copy_text(r.auth_password, fallback::auth_password);
    copy_text(r.priv_password, fallback::priv_password);
    return r;
}

// Clears a buffer that held secrets when it goes out of scope.
template <typename T>
struct Wiped {
    T value;
    ~Wiped() { explicit_bzero(&value, sizeof value); }
};

struct SecretField {
    size_t offset;
    int length;
    int terminator;  // offset set to 0 after deciphering, or -1
    const char* failure;
};

constexpr SecretField secret_fields[] = {
    {offsetof(SNMPConfigRecord, ro_community), 16, -1,
     "snmp TavrinPwDecrypt readonly community failed \n"},
    {offsetof(SNMPConfigRecord, rw_community), 16, -1,
     "snmp TavrinPwDecrypt readwrite community failed \n"},
    {offsetof(SNMPConfigRecord, auth_password), 24, 80, "snmp TavrinPwDecrypt AUTHPwd failed \n"},
    {offsetof(SNMPConfigRecord, priv_password), 24, 104, "snmp TavrinPwDecrypt PRIVPwd failed \n"},
};

}  // namespace

int fetch_controller_config(SNMPConfigRecord* config) {
    Wiped<SNMPConfigRecord> fallback{fallback_record()};
    if (config == nullptr) {
        say("snmpConfig is not a valid pointer!\n");
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return -1;
    }
    IPMI20_SESSION_T session;
    std::memset(&session, 0, sizeof session);
    char empty[] = "";
    uint8_t privilege = 4;
    if (LIBIPMI_Create_IPMI_Local_Session_Ext(&session, empty, empty, &privilege, 0, 0, 0, 0, 2, 5) != 0) {
        say("Create IPMI Local Session failed!!\n");
        LIBIPMI_CloseSession(&session);
        return -1;
    }
    Wiped<uint8_t[response_size]> response{};
    uint32_t length = response_size;
    int sent = LIBIPMI_Send_RAW_IPMI2_0_Command(&session, 0, oem_netfn_lun, get_snmp_config, nullptr, 0,
                                                response.value, &length, 30);
    LIBIPMI_CloseSession(&session);
    if (sent != 0) {
        say("%s[%d]: get SNMP Config failed!", "TavrinGetSNMPUsercfg", __LINE__);
        std::memcpy(config, &fallback.value, sizeof *config);
        return -1;
    }
    // The completion code is not looked at: the record follows it either way.
    std::memcpy(config, response.value + 1, sizeof *config);
    auto* bytes = reinterpret_cast<char*>(config);
    for (const auto& field : secret_fields) {
        if (TavrinPwDecrypt(bytes + field.offset, field.length) != 0) {
            say("%s", field.failure);
            return -1;
        }
        if (field.terminator >= 0) {
            bytes[field.terminator] = '\0';
        }
    }
    return 0;
}

}  // namespace snmpusers

extern "C" SNMPUSERS_API int TavrinGetSNMPUsercfg(SNMPConfigRecord* snmp_config) {
    // Every other failure is the platform's: the session, the request or the
    // decipher.
    snmpusers::Operation operation("TavrinGetSNMPUsercfg", SNMPUSERS_ERROR_PLATFORM);
    try {
        return operation.finish(snmpusers::fetch_controller_config(snmp_config));
    } catch (...) {
        return operation.finish(-1);
    }
}
