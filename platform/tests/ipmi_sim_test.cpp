// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libipmi.h"
#include "test_support.h"

namespace {

// Drives the simulated IPMI library through its C interface: open a session, send a raw command,
// close it, and read back the log of those calls. The fixture writes a settings file and names it
// in an environment variable, which starts out unset for each test. create() and send() then issue
// the calls with fixed arguments, and send() leaves its outcome in response and length for the
// test to inspect.
constexpr uint32_t kBufferSize = 107;

// Points LIBIPMI_SIM_CONTROLLER at a controller file in a fresh directory.
class SimController : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

    // Replaces the earlier settings as a whole, since write_file truncates, so a test may call
    // this again with other text.
    void configure(const std::string &settings) {
        write_file(config, settings);
        env.set(config);
    }

    // Opens a session the way libsnmpusers does.
    int create(IPMI20_SESSION_T &session) {
        char empty[] = "";
        uint8_t privilege = 4;
        // RecordsEachCallWithItsArguments expects these numbers in the log as args=0,0,0,0,2 and
        // timeout=5, so the two must change together.
        return LIBIPMI_Create_IPMI_Local_Session_Ext(&session, empty, empty, &privilege,
                                                     0, 0, 0, 0, 2, 5);
    }

    // Sends the user-table read command into a buffer prefilled with 0xAA,
    // so any byte written past the reported length shows up.
    int send(IPMI20_SESSION_T &session, uint32_t capacity) {
        response.fill(0xAA);
        // Goes in as the room available and comes back as the number of bytes received.
        length = capacity;
        return LIBIPMI_Send_RAW_IPMI2_0_Command(&session, 0, 0xF0, 0x65, nullptr, 0,
                                                response.data(), &length, 30);
    }

    TempDir dir;
    // Built from dir, so dir has to stay declared above it.
    std::string config = dir / "controller.conf";
    std::string calls = dir / "calls.log";
    ScopedEnv env{"LIBIPMI_SIM_CONTROLLER", std::nullopt};
    // The 16 bytes beyond the largest capacity used here keep a small overrun inside the array.
    std::array<uint8_t, kBufferSize + 16> response{};
    uint32_t length = 0;
};

TEST_F(SimController, WithoutControllerNoSessionOpens) {
    IPMI20_SESSION_T session;
    session.open = 1; // whatever the storage held before
    EXPECT_NE(create(session), 0);
    // A failed open must clear the flag, because callers pass uninitialised storage and still call
    // send and close on it.
    EXPECT_EQ(session.open, 0);
    EXPECT_NE(send(session, kBufferSize), 0);
    LIBIPMI_CloseSession(&session);
}

TEST_F(SimController, RefusedSessionRecordsCallsAndCloseIsSafe) {
    configure("session=fail\nrecord=" + calls + "\n");
    IPMI20_SESSION_T session;
    EXPECT_NE(create(session), 0);
    EXPECT_EQ(session.open, 0);
    EXPECT_NE(send(session, kBufferSize), 0);
    LIBIPMI_CloseSession(&session);
    // One line each for the refused open, the refused send and the close.
    EXPECT_EQ(read_lines(calls).size(), 3u);
}

TEST_F(SimController, ResponseIsCompletionCodeThenData) {
    // Also covers what the parser has to tolerate: a comment, a blank line, and spaces around a
    // key and its value.
    configure("# user table with a short answer\n"
              "\n"
              "  completion = 0xC1  \n"
              "response=01 02 ff\n");
    IPMI20_SESSION_T session;
    ASSERT_EQ(create(session), 0);
    EXPECT_NE(session.open, 0);
    ASSERT_EQ(send(session, kBufferSize), 0);
    // One completion byte plus three data bytes; the fifth byte must still hold the 0xAA prefill.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(response.begin(), response.begin() + 5),
              (std::vector<uint8_t>{0xC1, 0x01, 0x02, 0xFF, 0xAA}));
    LIBIPMI_CloseSession(&session);
    EXPECT_EQ(session.open, 0);
}

TEST_F(SimController, RefusedRequestFails) {
    configure("request=fail\nresponse=00\n");
    IPMI20_SESSION_T session;
    // request=fail affects only the send, so the session itself still opens.
    ASSERT_EQ(create(session), 0);
    EXPECT_NE(send(session, kBufferSize), 0);
    LIBIPMI_CloseSession(&session);
}

TEST_F(SimController, LongResponseIsCutAtCallersCapacity) {
    // Eight data bytes behind the completion code make nine. With room for four, the caller gets
    // the code and 01 02 03, which puts 0x03 at index 3.
    configure("response=0102030405060708\n");
    IPMI20_SESSION_T session;
    ASSERT_EQ(create(session), 0);
    ASSERT_EQ(send(session, 4), 0);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(response[3], 0x03);
    EXPECT_EQ(response[4], 0xAA);
    // No room even for the completion code, so the call fails and writes nothing.
    EXPECT_NE(send(session, 0), 0);
    EXPECT_EQ(response[0], 0xAA);
    LIBIPMI_CloseSession(&session);
}

TEST_F(SimController, RecordsEachCallWithItsArguments) {
    configure("record=" + calls + "\n");
    IPMI20_SESSION_T session;
    ASSERT_EQ(create(session), 0);
    ASSERT_EQ(send(session, kBufferSize), 0);

    // The quote in the name shows that the log escapes it.
    char user[] = "op\"1";
    uint8_t request[] = {0x0A, 0xFF};
    uint32_t capacity = 8;
    // A null session is refused, yet the call is still logged, with null pointers written as null.
    EXPECT_NE(LIBIPMI_Create_IPMI_Local_Session_Ext(nullptr, user, nullptr, nullptr,
                                                    1, -2, 3, 4, 5, 6),
              0);
    EXPECT_EQ(LIBIPMI_Send_RAW_IPMI2_0_Command(&session, 1, 0x2C, 0x01, request, 2,
                                               response.data(), &capacity, 0),
              0);
    LIBIPMI_CloseSession(&session);

    // resp_len is the capacity the caller passed, not the length received, and req= appears only
    // when request bytes were sent.
    EXPECT_EQ(read_lines(calls),
              (std::vector<std::string>{
                  R"(create user="" password="" privilege=4 args=0,0,0,0,2 timeout=5)",
                  "send lun=0 netfn_lun=0xf0 cmd=0x65 req_len=0 resp_len=107 timeout=30",
                  R"(create user="op\"1" password=null privilege=null args=1,-2,3,4,5 timeout=6)",
                  "send lun=1 netfn_lun=0x2c cmd=0x01 req_len=2 resp_len=8 timeout=0 req=0aff",
                  "close",
              }));
}

TEST_F(SimController, MalformedSettingsMeanNoController) {
    // In order: unknown key, unknown value, number above one byte, negative number, non-hex digit,
    // odd digit count, and no equals sign.
    for (const char *settings : {"colour=blue\n", "session=maybe\n", "completion=0x100\n",
                                 "completion=-1\n", "response=0g\n", "response=abc\n",
                                 "session\n"}) {
        SCOPED_TRACE(settings);
        configure(settings);
        IPMI20_SESSION_T session;
        EXPECT_NE(create(session), 0);
    }
    env.set(dir / "missing.conf");
    IPMI20_SESSION_T session;
    EXPECT_NE(create(session), 0);
}

} // namespace
