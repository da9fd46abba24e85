// SPDX-License-Identifier: Apache-2.0
// The agent's reading of lines, as pure functions over text: store tokens,
// keywords, case conflicts, users the agent's files know, and the OIDs of
// the views; and the file-sized buffers kept from call to call. No files, no
// sandbox: the library's own sources are compiled into this program.
#include <gtest/gtest.h>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "agent_views.hpp"
#include "hex_text.hpp"
#include "secret_buffers.hpp"
#include "store_lines.hpp"
#include "user_mentions.hpp"
#include "users_file_lines.hpp"

using namespace snmpusers;
using namespace snmpusers::agent;

namespace {

// The result of check is dereferenced without a test, so pass only names that check accepts.
UserName user(const char* name) { return *UserName::check(name, "test"); }

// Expects the text to split into exactly one token and returns what store_value reads from it.
// EXPECT_EQ records a failure but does not stop the function, so the empty case still has to be
// handled before tokens[0] is touched.
std::optional<std::string> value_of(const char* token_text) {
    auto tokens = tokenize(token_text);
    EXPECT_EQ(tokens.size(), 1u) << token_text;
    return tokens.empty() ? std::nullopt : store_value(tokens[0]);
}

TEST(StoreTokens, ReadAsQuotedTextHexBytesOrBareWords) {
    // Quotes win over the hex look: the value stays the eight characters 0x612d62. Without them,
    // as in the next case, the bytes 61 2d 62 are decoded to a-b.
    EXPECT_EQ(value_of("\"0x612d62\""), "0x612d62");
    EXPECT_EQ(value_of("0x612d62"), "a-b");
    EXPECT_EQ(value_of("0X612D62"), "a-b");
    EXPECT_EQ(value_of("0x"), "");
    EXPECT_EQ(value_of("alice"), "alice");
    EXPECT_EQ(value_of("'al ice'"), "al ice");
    EXPECT_EQ(value_of("0x6"), std::nullopt) << "an odd number of digits";
    EXPECT_EQ(value_of("0x6g"), std::nullopt) << "not a hex digit";
    // Without the leading 0 there is no hex prefix, so the token is an ordinary bare word.
    EXPECT_EQ(value_of("x612d62"), "x612d62");
}

// A pass over a file's lines tokenizes each into the same storage: every
// line reads as it does alone, whatever the lines before it held (more
// tokens, longer values, quotes, escapes).
TEST(StoreTokens, StorageReusedAcrossLinesReadsEachLineAsAlone) {
    const char* lines[] = {
        "createUser -e 0x8000000001020304 a_rather_long_user_name SHA a_long_password_here AES x\\ y",
        "group g usm bob",
        "\"quoted value\" 'single' tail",
        "",
        "# a comment only",
        "rwuser \"a\\\"b\" priv",
        "a b c d e f g h i j k l m n o p q",
        "   x",
    };
    Tokens reused;
    for (const char* line : lines) {
        tokenize(line, reused);
        const Tokens alone = tokenize(line);
        ASSERT_EQ(reused.size(), alone.size()) << line;
        for (size_t i = 0; i < alone.size(); ++i) {
            EXPECT_EQ(reused[i].offset, alone[i].offset) << line;
            EXPECT_EQ(reused[i].length, alone[i].length) << line;
            EXPECT_EQ(reused[i].value, alone[i].value) << line;
            EXPECT_EQ(reused[i].quoted, alone[i].quoted) << line;
        }
    }
}

// A file's buffer waits for the next call wiped: whoever takes it finds no
// byte of the keys it held, up to the end of its room.
TEST(WipedBuffers, AFileBufferIsKeptWipedAndTakenAgain) {
    std::string file(1 << 20, 'k');
    const size_t room = file.capacity();
    give_back_wiped(file);
    EXPECT_TRUE(file.empty());
    std::string again = reused_buffer();
    EXPECT_TRUE(again.empty());
    ASSERT_GE(again.capacity(), room) << "the buffer given back is the one taken";
    EXPECT_EQ(std::string_view(again.data(), room).find_first_not_of('\0'), std::string_view::npos);
    give_back_wiped(again);

    std::string small(100, 'k');
    give_back_wiped(small);
    EXPECT_EQ(small.capacity(), std::string().capacity()) << "a small buffer goes back to the heap";
}

TEST(Keywords, AnyCaseForKeywordsNeverForNames) {
    const auto bob = user("bob");
    EXPECT_TRUE(is_directive_of(tokenize("CreateUser bob SHA bobpass12 AES"), bob));
    // The -e option and its value stand between keyword and name, so the name cannot be taken from
    // a fixed position. The -s usm case below checks the same for user lines.
    EXPECT_TRUE(is_directive_of(tokenize("CREATEUSER -e 0x80 bob SHA bobpass12"), bob));
    EXPECT_FALSE(is_directive_of(tokenize("createUser Bob SHA bobpass12"), bob));
    EXPECT_TRUE(is_directive_of(tokenize("\"createUser\" bob SHA bobpass12"), bob)) << "the agent unquotes it";
    EXPECT_TRUE(is_directive_of(tokenize("createUser \"bob\" SHA bobpass12"), bob));
    EXPECT_TRUE(is_group_line_of(tokenize("Group incremental usm bob"), bob));
    EXPECT_FALSE(is_group_line_of(tokenize("group INCREMENTAL usm bob"), bob)) << "group names are names";
    EXPECT_TRUE(is_user_line_of(tokenize("RWUser bob priv"), bob));
    EXPECT_TRUE(is_user_line_of(tokenize("ROUSER -s usm bob priv"), bob));
    EXPECT_TRUE(is_block_view_or_access_line(tokenize("VIEW new_view included .1")));
    EXPECT_FALSE(is_block_view_or_access_line(tokenize("view NEW_VIEW included .1")));
    EXPECT_TRUE(is_block_view_or_access_line(tokenize("Access incremental \"\" usm priv exact new_view new_view none")));
    EXPECT_TRUE(is_usm_user_line(tokenize("USMUSER 1 3 0x80 0x626f62 0x626f62")));
}

TEST(StoreLines, TheBytesOfTheNameDecide) {
    const auto ab = user("a-b");
    const auto hex_looking = user("0x612d62");
    // Both lines carry the same characters and differ only in the quotes: here the hex decodes to
    // a-b, while the quoted line names a user literally called 0x612d62.
    const auto a_b_line = tokenize("usmUser 1 3 0x80 0x612d62 0x612d62 NULL .1.3.6.1.6.3.10.1.1.3 0x0a");
    const auto quoted_line = tokenize("usmUser 1 3 0x80 \"0x612d62\" \"0x612d62\" NULL .1.3.6.1.6.3.10.1.1.3 0x0a");
    EXPECT_TRUE(is_store_line_of(a_b_line, ab));
    EXPECT_FALSE(is_store_line_of(a_b_line, hex_looking));
    EXPECT_TRUE(is_store_line_of(quoted_line, hex_looking));
    EXPECT_FALSE(is_store_line_of(quoted_line, ab));
    // Outside usmUser lines only quoted and hex tokens name users.
    EXPECT_TRUE(is_store_line_of(tokenize("other 0x612d62"), ab));
    // A bare word here is not a name; otherwise the serial number would pass for a user called
    // 1234.
    EXPECT_FALSE(is_store_line_of(tokenize("setserialno 1234"), user("1234")));
}

// Shared with store_text by the two tests below, so a change here can alter the expectations of
// both. Alice and carol have directives, dave has only a user line, erin only a group line, and
// frank appears only in a comment.
const std::string users_text =
    "# users\n"
    "\ncreateUser alice SHA alicepass1 AES\n"
    "\ngroup incremental usm alice\nview new_view included .1\n"
    "access incremental \"\" usm priv exact new_view new_view none\nrwuser alice priv\n"
    "\nCREATEUSER carol MD5 carolpass1 DES\n"
    "rouser dave priv\n"
    "\ngroup incremental_ro usm erin\n"
    "# createUser FRANK SHA x\n";
// Holds one name quoted and one in hex, 0x612d62 for a-b, plus a number that must not be read as a
// user.
const std::string store_text =
    "oldEngineID 0x80001f88807c0b1c5a2d0f6a6900000000\n"
    "usmUser 1 3 0x80 \"bob\" \"bob\" NULL .1.3.6.1.6.3.10.1.1.3 0x0a\n"
    "usmUser 1 3 0x80 0x612d62 0x612d62 NULL .1.3.6.1.6.3.10.1.1.3 0x0a\n"
    "setserialno 1234\n";

// A conflict needs two things at once: the names are equal when case is ignored, and their
// spelling differs. So ALICE conflicts with the stored alice, but alice does not.
TEST(CaseConflicts, ADifferentNameEqualIgnoringCase) {
    struct Case {
        const char* name;
        bool conflict;
    };
    const Case cases[] = {
        {"ALICE", true},    // directive and block
        {"Carol", true},    // directive with its keyword in another case
        {"DAVE", true},     // lone user line
        {"Erin", true},     // group line
        {"BOB", true},      // store line, quoted
        {"A-B", true},      // store line, hex
        {"alice", false},   // the same name
        {"bob", false},
        {"0x612d62", false},
        {"frank", false},   // a comment
        {"alicE2", false},
        {"1234", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_case_conflict(users_text, store_text, user(c.name)), c.conflict) << c.name;
    }
    EXPECT_FALSE(has_case_conflict("", "", user("ALICE")));
}

// Names with digits are searched by their digits; the digits stand in keys
// and OIDs all around, and a name may end the text.
TEST(CaseConflicts, NamesWithDigitsAmongKeys) {
    const std::string users = "createUser user_05 SHA -m 0x05050505aa SHA -m 0x0505\n"
                              "\ngroup incremental usm user_05\nrwuser user_05 priv\nrouser Op.7";
    const std::string store = "usmUser 1 3 0x8005 0x555345525f3035 0x555345525f3035 NULL .1.3.6.1.6.3.10.1.1.3 0x05\n";
    struct Case {
        const char* name;
        bool conflict;
    };
    const Case cases[] = {
        {"USER_05", true},  // in the users file
        {"user_05", true},  // the store's hex spells USER_05
        {"User_05", true},
        {"user_06", false},
        {"OP.7", true},     // at the very end of the text
        {"oP.7", true},     // searched by its rarest byte, the 'p', in both cases
        {"op.77", false},
        {"U", false},       // a letter that keywords hold in every line
        {"z", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_case_conflict(users, store, user(c.name)), c.conflict) << c.name;
    }
}

TEST(KnownUsers, ADirectiveOrAStoreLine) {
    for (const char* known : {"alice", "carol", "bob", "a-b"}) {
        EXPECT_TRUE(is_known_to_agent_files(users_text, store_text, user(known))) << known;
    }
    // Dave and erin have access lines but neither a directive nor a store line, which is not
    // enough to be known. ALICE fails because this lookup, unlike the conflict check, respects
    // case.
    for (const char* unknown : {"dave", "erin", "ALICE", "0x612d62", "frank", "1234", "u6"}) {
        EXPECT_FALSE(is_known_to_agent_files(users_text, store_text, user(unknown))) << unknown;
    }
}

// The one-pass search for lines that may name a user tests many places at
// once: a mention at every place of a line, at the text's end, cut off by
// it, beside near misses that hold its anchor bytes, must give the lines
// may_mention gives one by one.
TEST(KnownUsers, LinesMentioningAUserAsEachLineTells) {
    struct Case {
        const char* name;
        std::string mention;
    };
    const Case cases[] = {
        {"alice", "alice"},
        {"alice", "0x616C696365"},   // the hex name, digits in upper case
        {"alice", "0X616c696365"},
        {"alice", "al\\ice"},        // a backslash
        {"alice", "alicf"},          // near misses: no line holds her
        {"alice", "0x616c696366"},
        {"alice", "a_ice"},
        {"u", "u"},
        {"user00010", "user00010"},
        {"user00010", "usm user00010"},
        {"user00010", "user01010"},
    };
    const std::string fillers[] = {"", "x", "0x0x", "createUser ", std::string(40, 'e'), std::string(70, '0')};
    for (const Case& c : cases) {
        const UserName u = user(c.name);
        const std::string hex = hex_name(u.view());
        for (const std::string& filler : fillers) {
            for (size_t at = 0; at <= 70; ++at) {
                // Lines of other bytes around one that holds the mention at `at`,
                // and the mention once more at the text's end, whole or cut.
                const std::string line = std::string(at, '.') + filler + c.mention + filler;
                for (const std::string& text :
                     {"k\n" + line + "\n" + filler + "\n", line, filler + c.mention,
                      filler + c.mention.substr(0, c.mention.size() - 1)}) {
                    std::vector<std::string> expected, found;
                    for (size_t start = 0; start < text.size();) {
                        const size_t end = std::min(text.find('\n', start), text.size());
                        const std::string_view l = std::string_view(text).substr(start, end - start);
                        if (may_mention(l, u, hex)) {
                            expected.emplace_back(l);
                        }
                        start = end + 1;
                    }
                    for_each_line_mentioning(text, u, hex, [&](std::string_view l) { found.emplace_back(l); });
                    ASSERT_EQ(found, expected) << c.name << " in " << text;
                }
            }
        }
    }
}

// OIDs of the settings as the agent reads them: numbers, never text that a
// leading zero would make octal.
TEST(ViewOids, ReadAsNumbersOrRefused) {
    const std::string arcs_128 = [] {
        std::string oid;
        for (int i = 0; i < 128; ++i) {
            oid += ".1";
        }
        return oid;
    }();
    struct Case {
        std::string text;
        Oid arcs;  // empty: refused
    };
    const Case cases[] = {
        {".1.3.6.1.4.1.2021", {1, 3, 6, 1, 4, 1, 2021}},
        {"1.3.6", {1, 3, 6}},  // the leading dot may be left out
        {".1.0.2", {1, 0, 2}},
        {".0", {0}},
        {".1.4294967295", {1, 4294967295u}},
        {".1.3.6.1.6.3.017", {}},  // the agent: .1.3.6.1.6.3.15
        {".1.3.6.1.6.3.00", {}},
        {".1..2", {}},
        {"..1", {}},
        {".1.3.", {}},
        {".", {}},
        {"", {}},
        {".1.a", {}},
        {".1.-1", {}},
        {".1.+1", {}},
        {".1. 2", {}},
        {".1.0x10", {}},
        {".iso.3", {}},
        {".1.4294967296", {}},
        {".1.99999999999999999999999", {}},
        {arcs_128, Oid(128, 1)},
        {arcs_128 + ".1", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ParsedOid parsed = parse_oid(c.text);
        EXPECT_EQ(parsed.arcs, c.arcs);
        EXPECT_EQ(parsed.refusal == nullptr, !c.arcs.empty());
    }
    EXPECT_STREQ(parse_oid(".1.3.6.1.6.3.017").refusal,
                 "has an arc with a leading zero, which the agent reads as octal");
    EXPECT_EQ(oid_text({1, 3, 6, 1, 4294967295u}), ".1.3.6.1.4294967295");
}

// Whether the agent lets a write through the write view: the longest
// subtree of the view that holds the OID decides.
bool writable(const SharedViews& views, const std::string& text) {
    const Oid oid = parse_oid(text).arcs;
    size_t longest = 0;
    bool included = false;
    for (const auto* list : {&views.write_included, &views.write_excluded}) {
        for (const Oid& subtree : *list) {
            if (lies_under(oid, subtree) && subtree.size() > longest) {
                longest = subtree.size();
                included = list == &views.write_included;
            }
        }
    }
    return included;
}

std::vector<Oid> oids(std::initializer_list<const char*> texts) {
    std::vector<Oid> out;
    for (const char* text : texts) {
        out.push_back(parse_oid(text).arcs);
    }
    return out;
}

TEST(ViewOids, AWideningOpensWhatItNamesAndNeverTheAgentsControls) {
    struct Case {
        std::vector<Oid> write_allow;
        std::vector<std::string> open, closed;
    };
    const std::string la_config = ".1.3.6.1.4.1.2021.10.1.4.1";
    const Case cases[] = {
        {{},
         {".1.3.6.1.2.1.1.4.0", ".1.3.6.1.4.1.99.1"},
         {la_config, ".1.3.6.1.2.1.31.1.1.1.18.1", ".1.3.6.1.4.1.8072.2.1"}},
        {oids({".1.3.6.1.4.1.2021"}),
         {la_config, ".1.3.6.1.4.1.2021.9.1.2.1", ".1.3.6.1.4.1.2021.13.15.1"},
         {".1.3.6.1.4.1.2021.13.14.2.1.5.1",  // dlmodStatus
          ".1.3.6.1.4.1.2021.13.14.2.1.3.1",  // dlmodPath
          ".1.3.6.1.4.1.2021.2.1.102.1",      // prErrFix
          ".1.3.6.1.4.1.2021.2.1.103.1",      // prErrFixCmd
          ".1.3.6.1.4.1.2021.8.1.102.1",      // extErrFix
          ".1.3.6.1.4.1.2021.100.12.0",       // versionRestartAgent
          ".1.3.6.1.4.1.2021.14.1.1.0"}},     // ucdDemoResetKeys
        {oids({".1"}),
         {".1.3.6.1.2.1.31.1.1.1.18.1", ".1.3.6.1.2.1.2.2.1.7.1", ".1.3.6.1.6.3.150"},
         {".1.3.6.1.6.3.15.1.2.2.1.4", ".1.3.6.1.2.1.88.1.1.1.0", ".1.3.6.1.2.1.63.2.1.2", la_config,
          ".1.3.6.1.4.1.8072.1.9.1.1.3"}},
        // Under a closed subtree: ignored whole, and nothing opens.
        {oids({".1.3.6.1.4.1.2021.13.14.2", ".1.3.6.1.6.3.15.1", ".1.3.6.1.4.1.8072.1.3"}),
         {".1.3.6.1.2.1.1.4.0"},
         {".1.3.6.1.4.1.2021.13.14.2.1.5.1", ".1.3.6.1.6.3.15.1.2.2.1.4", ".1.3.6.1.4.1.8072.1.3.2.2.1.2"}},
        {oids({".1.3.6.1.4.1.2021.13", ".1.3.6.1.4.1.8072"}),
         {".1.3.6.1.4.1.2021.13.15.1", ".1.3.6.1.4.1.8072.2.1"},
         {".1.3.6.1.4.1.2021.13.14.2.1.5.1", la_config, ".1.3.6.1.4.1.8072.1.4.1"}},
    };
    for (const auto& c : cases) {
        const SharedViews views = shared_views(c.write_allow);
        for (const std::string& oid : c.open) {
            EXPECT_TRUE(writable(views, oid)) << oid << "\n" << views.text;
        }
        for (const std::string& oid : c.closed) {
            EXPECT_FALSE(writable(views, oid)) << oid << "\n" << views.text;
        }
    }
    // However wide: no subtree the read view leaves out or no widening
    // opens is writable, at its root or below.
    const SharedViews widest = shared_views(oids({".1", ".1.3.6.1.4.1.2021", ".1.3.6.1.4.1.8072", ".1.3.6.1.6.3"}));
    for (const auto* closed : {&read_view_exclusions(), &never_open_subtrees()}) {
        for (const KnownSubtree& subtree : *closed) {
            EXPECT_FALSE(writable(widest, std::string(subtree.oid))) << subtree.oid;
            EXPECT_FALSE(writable(widest, std::string(subtree.oid) + ".1.0")) << subtree.oid;
        }
    }
}

}  // namespace
