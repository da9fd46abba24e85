// SPDX-License-Identifier: Apache-2.0
#include <string>

#include <gtest/gtest.h>

#include "tavrin_common_interface.h"
#include "test_support.h"

namespace {

// A field of `length` bytes followed by a guard byte that must never change.
std::string field(int length, char fill) {
    std::string s;
    // The pattern repeats every 26 bytes: field(64, 'a') holds a to z twice and then a to l.
    for (int i = 0; i < length; ++i) s += static_cast<char>(fill + i % 26);
    return s + '#';
}

class Cipher : public ::testing::Test {
protected:
    // Both settings start unset, so values from the developer's own environment cannot change a
    // result.
    ScopedEnv key{"TAVRIN_STUB_KEY", std::nullopt};
    ScopedEnv fail_call{"TAVRIN_STUB_FAIL_CALL", std::nullopt};
};

TEST_F(Cipher, RoundTripKeepsLengthAndRestoresPlaintext) {
    // 1 and 24 are not multiples of 16, so the cipher must work in place without padding; 64 is
    // the longest length accepted.
    for (int length : {1, 16, 24, 64}) {
        SCOPED_TRACE(length);
        const std::string plain = field(length, 'a');
        std::string data = plain;
        ASSERT_EQ(TavrinPwEncrypt(data.data(), length), 0);
        EXPECT_NE(data.substr(0, length), plain.substr(0, length));
        EXPECT_EQ(data.back(), '#');
        ASSERT_EQ(TavrinPwDecrypt(data.data(), length), 0);
        // Compares the guard byte as well.
        EXPECT_EQ(data, plain);
    }
}

TEST_F(Cipher, KeyComesFromTheSetting) {
    const std::string plain = field(16, 'a');
    std::string built_in = plain;
    ASSERT_EQ(TavrinPwEncrypt(built_in.data(), 16), 0);

    // Takes effect in the middle of the process, so the key must not be cached from the call
    // above. Upper-case hex digits are accepted.
    key.set("00112233445566778899AABBCCDDEEFF");
    std::string other = plain;
    ASSERT_EQ(TavrinPwEncrypt(other.data(), 16), 0);
    EXPECT_NE(other, built_in);
    ASSERT_EQ(TavrinPwDecrypt(other.data(), 16), 0);
    EXPECT_EQ(other, plain);

    // A wrong digit count (16 or 34 where 32 are needed) or a non-hex digit must be an error, not
    // a quiet return to the built-in key.
    for (const char *bad : {"", "0011223344556677", "00112233445566778899aabbccddeeff00",
                            "00112233445566778899aabbccddeegg"}) {
        SCOPED_TRACE(bad);
        key.set(bad);
        std::string data = plain;
        EXPECT_NE(TavrinPwDecrypt(data.data(), 16), 0);
        EXPECT_EQ(data, plain);
    }
}

TEST_F(Cipher, RejectsNullAndBadLengths) {
    EXPECT_NE(TavrinPwDecrypt(nullptr, 16), 0);
    EXPECT_NE(TavrinPwEncrypt(nullptr, 16), 0);
    // 65 is one past the longest accepted length.
    for (int length : {0, -1, 65}) {
        SCOPED_TRACE(length);
        std::string data = field(80, 'a');
        const std::string before = data;
        EXPECT_NE(TavrinPwDecrypt(data.data(), length), 0);
        EXPECT_NE(TavrinPwEncrypt(data.data(), length), 0);
        EXPECT_EQ(data, before);
    }
}

// Steps the failing call through four successive deciphers in one process,
// with enciphering in between, which must not count.
TEST_F(Cipher, FailHookFailsOnlyTheChosenDecipherCall) {
    const std::string plain[4] = {field(16, 'a'), field(16, 'f'), field(24, 'k'),
                                  field(24, 'p')};
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // Each new value must restart the count: by round 2 the process has already made four
        // decipher calls, yet the second call of that round is the one that fails.
        fail_call.set(std::to_string(n));
        std::string data[4];
        for (int i = 0; i < 4; ++i) {
            data[i] = plain[i];
            // size() - 1 leaves out the guard byte. Enciphering has to succeed even while the hook
            // is set.
            ASSERT_EQ(TavrinPwEncrypt(data[i].data(), static_cast<int>(data[i].size()) - 1), 0);
        }
        for (int i = 0; i < 4; ++i) {
            const std::string cipher = data[i];
            const int rc = TavrinPwDecrypt(data[i].data(), static_cast<int>(data[i].size()) - 1);
            if (i + 1 == n) {
                EXPECT_NE(rc, 0);
                // A failed call leaves the ciphertext as it was, with no partly deciphered data.
                EXPECT_EQ(data[i], cipher);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(data[i], plain[i]);
            }
        }
    }
    // With the hook unset again, deciphering works as before.
    fail_call.set(std::nullopt);
    std::string data = plain[0];
    ASSERT_EQ(TavrinPwEncrypt(data.data(), 16), 0);
    EXPECT_EQ(TavrinPwDecrypt(data.data(), 16), 0);
}

} // namespace
