// SPDX-License-Identifier: Apache-2.0
// Every operation that takes a user name checks it before it opens a file.
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

// One library call wrapped so that the tests can hand it nothing but a name; the lambdas fix the
// other arguments.
struct NamedOperation {
    const char* name;
    std::function<int(const char*)> call;
    // Differs between the calls: SNMPGetUser answers 0 for a rejected name, the other three -1.
    int rejected_result;
};

// Grows as operations that take a user name are added to the library.
std::vector<NamedOperation> name_taking_operations() {
    return {
        {"GetSNMPUser", [](const char* n) { unsigned char a[4]; return GetSNMPUser(n, a); }, -1},
        {"SNMPGetUser",
         [](const char* n) {
             // Starting from 7 proves that the call itself writes the zeros. The four are added as
             // ints, so the sum is 0 only when each of them is 0.
             unsigned char s = 7, a = 7, u = 7, p = 7;
             int r = SNMPGetUser(n, &s, &a, &u, &p);
             EXPECT_EQ(s + a + u + p, 0) << "four zeros for a rejected name";
             return r;
         },
         0},
        {"SetSNMPConfig", [](const char* n) { return SetSNMPConfig(n, 0x02010201u); }, -1},
        {"DelFromSNMPConfig", [](const char* n) { return DelFromSNMPConfig(n); }, -1},
    };
}

std::vector<std::pair<std::string, std::string>> bad_names() {
    // The first string labels the failure trace. The 33-byte name pairs with the 32-byte one in
    // the test of good names, which fixes the limit from both sides.
    std::vector<std::pair<std::string, std::string>> names = {
        {"empty", ""},
        {"33 bytes", std::string(33, 'a')},
        {"space", "al ice"},
        {"newline", "alice\n[root]"},
        {"tab", "al\tice"},
        {"leading dash", "-e"},
        {"byte above 0x7E", "al\xE9"},
        {"DEL", "al\x7F"},
    };
    // Each character is set between plain letters, as in "al#ice", so that nothing else can cause
    // the rejection.
    for (char c : std::string("\"'\\#[]=;:")) {
        names.push_back({std::string("forbidden ") + c, std::string("al") + c + "ice"});
    }
    return names;
}

class UserNames : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(settings_file, "[root]\nSNMPStatus=0\nSNMPAccess=0\nAUTHProtocol=0\nPrivProtocol=0\n\n");
        write_file(users_file, "\ncreateUser root SHA rootpass1 AES\n");
        write_file(agent_store, "usmUser 1 3 0x80 \"root\" \"root\" NULL\n");
    }
};

TEST_F(UserNames, BadNamesAreRejectedBeforeAnyFileIsTouched) {
    // A rejected name must change nothing, so one sandbox serves every combination without a fresh
    // SetUp.
    for (const auto& op : name_taking_operations()) {
        for (const auto& [what, name] : bad_names()) {
            SCOPED_TRACE(std::string(op.name) + " with " + what);
            // Taken anew before each call, so that a change is blamed on the pair that made it.
            auto before = snapshot();
            auto listing = tree_listing();
            auto out = capture([&] { EXPECT_EQ(op.call(name.c_str()), op.rejected_result); });
            EXPECT_EQ(out.out, std::string(op.name) + ": invalid user name\n");
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(tree_listing(), listing);
        }
        SCOPED_TRACE(std::string(op.name) + " with a null name");
        auto out = capture([&] { EXPECT_EQ(op.call(nullptr), op.rejected_result); });
        EXPECT_EQ(out.out, std::string(op.name) + ": invalid user name\n");
    }
}

TEST_F(UserNames, GoodNamesAtTheLimitsAreAccepted) {
    for (const std::string& name : {std::string("a"), std::string(32, 'z'), std::string("bob_1.x-y@z!~")}) {
        SCOPED_TRACE(name);
        auto out = capture([&] { EXPECT_EQ(SetSNMPConfig(name.c_str(), 0x03030101u), 0); });
        EXPECT_EQ(out.out, "");
        // Zeroed first, so the 3 checked below must come from the call.
        unsigned char a[4] = {};
        EXPECT_EQ(GetSNMPUser(name.c_str(), a), 0);
        EXPECT_EQ(a[3], 3);
    }
}

}  // namespace
