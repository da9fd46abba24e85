// SPDX-License-Identifier: Apache-2.0
// Fetching the controller's SNMP configuration over IPMI.
#include <cstddef>
#include <cstring>
#include <regex>

#include "harness.hpp"
#include "snmpusers.h"
#include "tavrin_common_interface.h"

using namespace harness;

namespace {

// Tests TavrinGetSNMPUsercfg against a simulated controller whose behaviour comes from a settings
// file. set_controller writes that file with an enciphered record in it, names it in an
// environment variable and removes the old call log. The test then makes the call and compares the
// record, the printed text and, in some tests, the log of session calls. Whole records are
// compared as hex over all their bytes, so the unused tails of strings count too. A record filled
// with one repeated byte shows afterwards which bytes the call wrote.
constexpr const char* controller = "/tmp/controller";
constexpr const char* calls = "/tmp/controller.calls";



// The record as the controller holds it in clear.
SNMPConfigRecord clear_record() {
    SNMPConfigRecord r;
    // Zeroing first gives the bytes after each short string a known value, which the whole-record
    // comparison needs.
    std::memset(&r, 0, sizeof r);
    r.setting_0 = 1;
    r.setting_1 = 2;
    r.setting_36 = 3;
    r.setting_37 = 4;
    r.setting_38 = 5;
    r.setting_39 = 6;
    r.setting_105 = 7;
    put(r.ro_community, 16, "public-ro");
    r.ro_community[16] = 'R';  // passed through as sent
    // Sixteen characters fill the enciphered part, so it holds no terminator; the byte set next
    // lies outside the cipher.
    put(r.rw_community, 16, "private-rw-16chr");
    r.rw_community[16] = 'W';
    put(r.user_name, 17, "operator");
    put(r.auth_password, 24, "authpassword-24-bytes-xy");  // all 24 bytes used
    put(r.priv_password, 24, "privpass");
    return r;
}

// What the controller sends: the four secrets enciphered.
SNMPConfigRecord sent_record() {
    SNMPConfigRecord r = clear_record();
    EXPECT_EQ(TavrinPwEncrypt(r.ro_community, 16), 0);
    EXPECT_EQ(TavrinPwEncrypt(r.rw_community, 16), 0);
    EXPECT_EQ(TavrinPwEncrypt(r.auth_password, 24), 0);
    EXPECT_EQ(TavrinPwEncrypt(r.priv_password, 24), 0);
    return r;
}

// settings must be empty or end in a newline, since response= is appended straight after it:
// "request=fail\n" gives a three-line file, an empty string a two-line one.
void set_controller(const std::string& settings) {
    SNMPConfigRecord r = sent_record();
    write_file(controller, settings + "response=" + hex(&r, sizeof r) + "\nrecord=" + calls + "\n");
    setenv("LIBIPMI_SIM_CONTROLLER", controller, 1);
    std::filesystem::remove(calls);
}

SNMPConfigRecord filled(unsigned char byte) {
    SNMPConfigRecord r;
    std::memset(&r, byte, sizeof r);
    return r;
}

class Controller : public SandboxTest {
protected:
    // The variable belongs to the whole process and would reach later tests if one ended before
    // clearing it.
    void TearDown() override { unsetenv("TAVRIN_STUB_FAIL_CALL"); }
};

TEST_F(Controller, DeciphersTheSecretsAndPassesTheRestThrough) {
    for (const char* completion : {"completion=0x00\n", "completion=0xC1\n"}) {
        SCOPED_TRACE(completion);
        set_controller(completion);
        SNMPConfigRecord got = filled(0xAA);
        auto out = capture([&] { EXPECT_EQ(TavrinGetSNMPUsercfg(&got), 0); });
        EXPECT_EQ(out.out, "");
        SNMPConfigRecord want = clear_record();
        want.auth_password[23] = '\0';  // a full 24-byte secret keeps 23 characters
        EXPECT_EQ(hex(&got, sizeof got), hex(&want, sizeof want));
        EXPECT_STREQ(got.auth_password, "authpassword-24-bytes-x");
        EXPECT_EQ(read_file(calls),
                  "create user=\"\" password=\"\" privilege=4 args=0,0,0,0,2 timeout=5\n"
                  "send lun=0 netfn_lun=0xf0 cmd=0x65 req_len=0 resp_len=107 timeout=30\n"
                  "close\n");
    }
}

TEST_F(Controller, NoSessionLeavesTheRecordUntouched) {
    set_controller("session=fail\n");
    SNMPConfigRecord got = filled(0x55);
    auto out = capture([&] { EXPECT_EQ(TavrinGetSNMPUsercfg(&got), -1); });
    EXPECT_EQ(out.out, "Create IPMI Local Session failed!!\n");
    SNMPConfigRecord untouched = filled(0x55);
    EXPECT_EQ(hex(&got, sizeof got), hex(&untouched, sizeof got));
    EXPECT_EQ(read_file(calls), "create user=\"\" password=\"\" privilege=4 args=0,0,0,0,2 timeout=5\nclose\n");
}

TEST_F(Controller, AFailedRequestHandsOutTheFallbackRecord) {
    set_controller("request=fail\n");
    SNMPConfigRecord got = filled(0x55);
    auto out = capture([&] { EXPECT_EQ(TavrinGetSNMPUsercfg(&got), -1); });
    // The number in brackets may be any digits, but the match covers the whole text, so a trailing
    // newline would fail it.
    EXPECT_TRUE(std::regex_match(out.out, std::regex(R"(TavrinGetSNMPUsercfg\[[0-9]+\]: get SNMP Config failed!)")))
        << out.out;
    SNMPConfigRecord want;
    std::memset(&want, 0, sizeof want);
    want.setting_38 = 2;
    want.setting_39 = 1;
    put(want.ro_community, 17, "plover@7264");
    put(want.rw_community, 17, "plover@7264");
    put(want.user_name, 17, "hablmlgr");
    put(want.auth_password, 24, "quenwalt");
    put(want.priv_password, 24, "quenwalt");
    // No 0x55 may remain: the call returns -1 and still fills the record, so a caller has to look
    // at the return value to tell the fallback from a real reply.
    EXPECT_EQ(hex(&got, sizeof got), hex(&want, sizeof want));
    EXPECT_EQ(read_file(calls),
              "create user=\"\" password=\"\" privilege=4 args=0,0,0,0,2 timeout=5\n"
              "send lun=0 netfn_lun=0xf0 cmd=0x65 req_len=0 resp_len=107 timeout=30\n"
              "close\n")
        << "the request was sent once and the session closed";
}

TEST_F(Controller, EachDecipherFailureStopsWithItsMessage) {
    const char* messages[] = {
        "snmp TavrinPwDecrypt readonly community failed \n",
        "snmp TavrinPwDecrypt readwrite community failed \n",
        "snmp TavrinPwDecrypt AUTHPwd failed \n",
        "snmp TavrinPwDecrypt PRIVPwd failed \n",
    };
    const size_t offsets[] = {offsetof(SNMPConfigRecord, ro_community), offsetof(SNMPConfigRecord, rw_community),
                              offsetof(SNMPConfigRecord, auth_password), offsetof(SNMPConfigRecord, priv_password)};
    const size_t lengths[] = {16, 16, 24, 24};
    for (int failing = 1; failing <= 4; ++failing) {
        SCOPED_TRACE(failing);
        set_controller("");
        // Set after set_controller and cleared before sent_record, so the helpers' encrypt calls
        // do not run under it.
        setenv("TAVRIN_STUB_FAIL_CALL", std::to_string(failing).c_str(), 1);
        SNMPConfigRecord got = filled(0);
        auto out = capture([&] { EXPECT_EQ(TavrinGetSNMPUsercfg(&got), -1); });
        unsetenv("TAVRIN_STUB_FAIL_CALL");
        EXPECT_EQ(out.out, messages[failing - 1]);
        SNMPConfigRecord clear = clear_record();
        SNMPConfigRecord sent = sent_record();
        auto* g = reinterpret_cast<unsigned char*>(&got);
        for (int field = 0; field < 4; ++field) {
            // Earlier fields deciphered, the failing one and later ones as sent.
            const auto& expected = field < failing - 1 ? clear : sent;
            // Field 2 uses all 24 bytes, and deciphering turns its last one into a terminator.
            // With failing = 4 it is already deciphered, so 24 - 1 = 23 bytes are compared; with
            // failing = 3 it is still as sent and all 24 count.
            EXPECT_EQ(hex(g + offsets[field], lengths[field] - (field == 2 && field < failing - 1)),
                      hex(reinterpret_cast<const unsigned char*>(&expected) + offsets[field],
                          lengths[field] - (field == 2 && field < failing - 1)))
                << "field " << field;
        }
        // The plain settings are there even when the first decipher fails, so the copy comes
        // before the deciphering.
        EXPECT_EQ(got.setting_105, 7);
    }
}

TEST_F(Controller, NullRecord) {
    // The controller is ready to answer, so a session attempt would leave a log.
    set_controller("");
    auto out = capture([] { EXPECT_EQ(TavrinGetSNMPUsercfg(nullptr), -1); });
    EXPECT_EQ(out.out, "snmpConfig is not a valid pointer!\n");
    EXPECT_FALSE(exists(calls)) << "no session for a null record";
}

}  // namespace
