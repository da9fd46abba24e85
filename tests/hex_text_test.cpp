// SPDX-License-Identifier: Apache-2.0
// Hex text, the hex name and the engine ID.
#include <cstring>

#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

TEST(HexName, TwoLowerCaseDigitsPerByte) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "0x616263"}, {"", "0x"}, {"\xE9", "0xe9"}, {"bob_1", "0x626f625f31"}};
    for (const auto& [name, hex] : cases) {
        char out[512];
        // Filling with 'X' leaves no zero byte in the buffer, so the string comparison passes only
        // if the call writes its own terminator.
        std::memset(out, 'X', sizeof out);
        EXPECT_EQ(ConvertUserNameToHex(name.c_str(), out), 0);
        EXPECT_STREQ(out, hex.c_str());
    }
    // 254 bytes give "0x" and 508 digits, 510 characters, which with the terminator still fit the
    // 512-byte buffer.
    const std::string longest(254, 'a');
    char out[512];
    EXPECT_EQ(ConvertUserNameToHex(longest.c_str(), out), 0);
    EXPECT_EQ(std::strlen(out), 510u);
}

TEST(Str2Int, ConvertsOnePairAndUpperCasesItsLetters) {
    struct Case {
        std::string in;
        int value;
        std::string after;
    };
    // Only the first two characters count, yet all letters are upper-cased ("ff00" gives 255 and
    // "FF00"). Text shorter than a pair gives 255. Characters that are not hex digits are not
    // refused: 138 for "!!" matches the letter formula, 33 - 'A' + 10 = -22, then -22 * 16 - 22 =
    // -374, which is 138 modulo 256.
    const Case cases[] = {
        {"1f", 31, "1F"}, {"0g", 16, "0G"}, {"!!", 138, "!!"}, {"ff00", 255, "FF00"},
        {"a", 255, "A"},  {"", 255, ""},    {"09", 9, "09"},
    };
    for (const auto& c : cases) {
        std::string text = c.in;
        text.push_back('\0');
        EXPECT_EQ(str2int(text.data()), c.value) << c.in;
        EXPECT_STREQ(text.c_str(), c.after.c_str());
    }
    EXPECT_EQ(str2int(nullptr), 255);
}

TEST(CharStr2IntStr, ConvertsInPlace) {
    struct Case {
        std::string in;
        std::vector<unsigned char> bytes;
    };
    // A last digit without a partner becomes 0xFF, the value str2int gives for text shorter than a
    // pair.
    const Case cases[] = {
        {"0aff10", {0x0A, 0xFF, 0x10}},
        {"0aff1", {0x0A, 0xFF, 0xFF}},
        {"", {}},
    };
    for (const auto& c : cases) {
        char text[600] = {};
        std::memcpy(text, c.in.data(), c.in.size());
        // No case expects -7, so the empty text passes only if the call really stores a count of
        // 0.
        int count = -7;
        auto out = capture([&] { charstr2intstr(text, &count); });
        EXPECT_EQ(out.out, "");
        ASSERT_EQ(count, static_cast<int>(c.bytes.size())) << c.in;
        EXPECT_EQ(std::vector<unsigned char>(text, text + count), c.bytes);
        // For "0aff10" this position held an 'f' before the call, so the terminator has to be
        // written after the third byte.
        EXPECT_EQ(text[count], '\0');
    }
}

TEST(CharStr2IntStr, CutsTextLongerThan511Characters) {
    std::string text(600, '1');
    text.push_back('\0');
    int count = 0;
    // The call succeeds: its warning goes to the handler, nothing is printed.
    auto said = said_by([&] { EXPECT_EQ(charstr2intstr(text.data(), &count), 0); });
    EXPECT_EQ(said.lines, "charstr2intstr-source buffer truncated\n");
    EXPECT_EQ(said.printed.out + said.printed.err, "");
    EXPECT_EQ(count, 256) << "511 characters: 255 pairs and a single one";
    EXPECT_EQ(static_cast<unsigned char>(text[254]), 0x11);
    EXPECT_EQ(static_cast<unsigned char>(text[255]), 0xFF);
}

class EngineId : public SandboxTest {};

TEST_F(EngineId, ReadsTheDigitsAfterThePrefix) {
    struct Case {
        const char* what;
        std::string store;
        std::optional<std::string> value;
    };
    // The value may end at a newline or at the end of the file. A directive too short to hold a
    // value still writes an empty string, while a store without the directive leaves the buffer
    // alone.
    const Case cases[] = {
        {"ordinary", "engineBoots 4\noldEngineID 0x80001f8803525400\nusmUser 1\n", "80001f8803525400"},
        {"last line", "oldEngineID 0x8000abcd", "8000abcd"},
        {"too short for a value", "oldEngineID 0\n", ""},
        {"absent", "engineBoots 4\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(agent_store, c.store);
        FILE* f = std::fopen(agent_store, "r");
        ASSERT_NE(f, nullptr);
        std::fgetc(f);  // the lookup starts from the beginning wherever the stream is
        char out[1024];
        // The marker tells an empty result from a buffer that was never written.
        std::strcpy(out, "untouched");
        auto printed = capture([&] { GetEngineID(f, out); });
        EXPECT_EQ(printed.out, "");
        EXPECT_STREQ(out, c.value.value_or("untouched").c_str());
        EXPECT_EQ(FClose(f), 0);
    }
}

TEST(FClose, AcceptsNull) { EXPECT_EQ(FClose(nullptr), 0); }

}  // namespace
