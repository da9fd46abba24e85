// SPDX-License-Identifier: Apache-2.0
// Damaged files: empty, without a final newline, with a 1 MiB line, NUL
// bytes, CRLF line ends, a settings file iniparser cannot parse, store lines
// whose hex names prefix each other. Every operation either does its job on
// the intact lines or fails with a diagnostic, and never drops a line of
// another user.
#include <cstdio>

#include "controller.hpp"
#include "snmpusers.h"

using namespace controller;
using harness::read_file;
using harness::write_file;
using harness::lines_of;

namespace {


// A line the agent reads and that is none of alice's: no "alice" and no
// alice's hex name in it. A line that starts with a zero byte is empty to
// the agent (its reader stops at the zero), and the users file's removals
// drop those on purpose.
bool of_another_user(const std::string& line) {
    // Names are matched as substrings, so a line of "malice" is left out of the check as well.
    // Blank lines are left out too, and a bare CR counts as blank.
    return line.find("alice") == std::string::npos && line.find("616c696365") == std::string::npos &&
           line.find_first_not_of(" \t\r") != std::string::npos && line[0] != '\0';
}

// Whether the users file has a user line of alice: without one, removing her
// block gives -1 without a word (the documented "not found").
bool alice_has_user_line(const State& s) {
    // A missing file reads as empty text and gives false. l[0] is read without a size test, so
    // agent_view must not hand out empty token lists.
    for (const auto& l : agent_view(s.files.at(harness::users_file).value_or(""))) {
        if ((l[0] == "rwuser" || l[0] == "rouser") && l.size() > 1 && l[1] == "alice") {
            return true;
        }
    }
    return false;
}

// One way to spoil a file: apply turns the intact text into the damaged text, and what labels the
// failure messages.
struct Damage {
    const char* what;
    std::function<std::string(const std::string&)> apply;  // to a live file's content
};

const std::vector<Damage>& damages() {
    static const std::vector<Damage> list = {
        {"empty", [](const std::string&) { return std::string(); }},
        {"no final newline",
         [](const std::string& t) { return t.empty() || t.back() != '\n' ? t : t.substr(0, t.size() - 1); }},
        {"a 1 MiB line in the middle",
         [](const std::string& t) {
             // The cut is just after the first newline at or past the middle. For "aa\nbb\ncc\n",
             // 9 bytes, the search starts at 4, finds 5 and gives 6, between bb and cc. With no
             // newline there, npos + 1 wraps to 0, the front.
             size_t mid = t.find('\n', t.size() / 2) + 1;
             return t.substr(0, mid) + "# " + std::string(1 << 20, 'x') + "\n" + t.substr(mid);
         }},
        {"NUL bytes",
         [](const std::string& t) {
             size_t mid = t.find('\n', t.size() / 2) + 1;
             // The length 6 is needed because the literal starts with a zero byte: without it the
             // string would be empty. Both added pieces start with a zero byte, so of_another_user
             // does not ask for them to survive.
             return t.substr(0, mid) + std::string("\0\0zz\0\n", 6) + t.substr(mid) + std::string("\0", 1);
         }},
        {"CRLF line ends",
         [](const std::string& t) {
             std::string out;
             for (char c : t) {
                 out += c == '\n' ? "\r\n" : std::string(1, c);
             }
             return out;
         }},
    };
    return list;
}

// What the operation's job is, checked on the files after a result of 0.
bool did_its_job(const std::string& op, const State& s) {
    // A file that is absent is viewed as empty, which satisfies the delete checks below and fails
    // the add check.
    auto view = [&](const char* path) { return agent_view(s.files.at(path).value_or("")); };
    auto any = [](const std::vector<std::vector<std::string>>& lines, auto pred) {
        return std::any_of(lines.begin(), lines.end(), pred);
    };
    auto user_line = [](const std::vector<std::string>& l) {
        return (l[0] == "rwuser" || l[0] == "rouser") && l.size() > 1 && l[1] == "alice";
    };
    // The user name is the fifth token, as in usmUser 1 3 0x80001f8880 "alice". It may be written
    // as text or as hex, so both spellings are tried.
    auto store_line = [](const std::vector<std::string>& l) {
        return l[0] == "usmUser" && l.size() > 5 && (l[4] == "alice" || l[4] == "0x616c696365");
    };
    auto directive = [](const std::vector<std::string>& l) { return l[0] == "createUser" && l.size() > 1 && l[1] == "alice"; };
    // Names are compared whole here; further down, rfind(x, 0) == 0 tests for a prefix. A name
    // that matches no rule falls through to true.
    if (op == "DelUserFromSnmpUserConf") return !any(view(harness::users_file), user_line);
    if (op == "DelUserFromSnmpdConf") return !any(view(harness::agent_store), store_line);
    if (op == "DelSNMPUser") return !any(view(harness::users_file), user_line) && !any(view(harness::agent_store), store_line);
    if (op == "removeCreateUserEntry" || op == "DelUserFromSnmpUserConf_createUser")
        return !any(view(harness::users_file), directive);
    // Done means that no store line of alice still holds the AES identifier. Having no line of
    // alice at all passes as well.
    if (op == "ModUserSnmpdConf")
        return !any(view(harness::agent_store), [&](const std::vector<std::string>& l) {
            return store_line(l) && std::find(l.begin(), l.end(), ".1.3.6.1.6.3.10.1.2.4") != l.end();
        });
    if (op.rfind("AddSNMPUserPwd", 0) == 0) return any(view(harness::users_file), user_line);
    if (op.rfind("SetSNMPConfig", 0) == 0 || op == "DelFromSNMPConfig" || op == "createDefaultSNMPConfFile" ||
        op == "DumpToIniFile") {
        return ini_view(s.files.at(harness::settings_file).value_or("")).has_value();
    }
    return true;  // InitBackupConf: checked through the state
}

class DamagedFiles : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }

    // Runs every operation on the realistic files with `damaged` applied
    // to `path`, and checks the rules. Counts into runs/failures.
    void sweep(const std::string& what, const std::string& path,
               const std::function<std::string(const std::string&)>& damage, long& runs, long& refused) {
        for (const auto& op : operations()) {
            harness::fresh_root();
            write_realistic_files();
            write_file(path, damage(*read_file(path)), path == harness::settings_file ? 0644 : 0600);
            State before = capture();
            Outcome r = run(op);
            State after = capture();
            ++runs;
            std::string where = op.name + " on " + path + " (" + what + ")";
            ASSERT_TRUE(r.result == 0 || r.result == -1) << where;
            if (r.result == -1) {
                ++refused;
                bool not_found = (op.name == "DelUserFromSnmpUserConf" || op.name == "DelSNMPUser") &&
                                 !alice_has_user_line(before);
                EXPECT_TRUE(!r.out.empty() || not_found) << where << ": -1 without a diagnostic";
            } else {
                EXPECT_TRUE(did_its_job(op.name, after)) << where << ": 0 but the job is not done";
            }
            for (const char* file : {harness::users_file, harness::agent_store}) {
                // The apply drops every user's store line that disagrees
                // with its directive (which ones: the apply's own tests).
                if (op.name.rfind("SNMPApplyUsers", 0) == 0 && file == std::string(harness::agent_store)) {
                    continue;
                }
                auto now = lines_of(after.files.at(file).value_or(""));
                for (const auto& line : lines_of(before.files.at(file).value_or(""))) {
                    if (of_another_user(line) && std::find(now.begin(), now.end(), line) == now.end()) {
                        ADD_FAILURE() << where << ": dropped a line of another user from " << file << ": "
                                      << line.substr(0, 80);
                    }
                }
            }
            auto settings_before = ini_view(before.files.at(harness::settings_file).value_or(""));
            auto settings_after = ini_view(after.files.at(harness::settings_file).value_or(""));
            // Two operations replace the whole settings file by design.
            if (settings_before && op.name != "createDefaultSNMPConfFile" && op.name != "DumpToIniFile") {
                ASSERT_TRUE(settings_after.has_value()) << where;
                for (const auto& [key, value] : *settings_before) {
                    if (key.rfind("alice", 0) != 0 && key.rfind("zed", 0) != 0) {
                        EXPECT_EQ(settings_after->count(key) ? settings_after->at(key) : "<gone>", value)
                            << where << ": " << key;
                    }
                }
            }
            EXPECT_EQ(leftovers(), std::vector<std::string>{}) << where;
        }
    }
};

TEST_F(DamagedFiles, EveryOperationOnEveryDamagedFile) {
    long runs = 0, refused = 0;
    for (const auto& d : damages()) {
        for (const auto& path : live_files()) {
            sweep(d.what, path, d.apply, runs, refused);
        }
    }
    sweep("a line iniparser cannot parse", harness::settings_file,
          [](const std::string& t) { return t + "this line has no equals sign\n"; }, runs, refused);
    std::printf("damaged-file runs: %ld, refused (-1: a diagnostic, or no block of alice to remove): %ld\n", runs,
                refused);
}

TEST_F(DamagedFiles, UnparsableSettingsFileIsRefusedAndKept) {
    // Good sections stand on both sides of the bad line, and bob has one, so the -1 for deleting
    // bob cannot be put down to a missing section.
    const std::string garbage = "[root]\nSNMPStatus=0\nthis line has no equals sign\n[bob]\nSNMPStatus=1\n";
    for (const auto& call : std::vector<std::function<int()>>{
             [] { return SetSNMPConfig("alice", 0x02010201u); }, [] { return DelFromSNMPConfig("bob"); }}) {
        write_file(harness::settings_file, garbage, 0644);
        auto out = harness::capture([&] { EXPECT_EQ(call(), -1); });
        EXPECT_NE(out.out.find("Could not read /conf/snmpcfg.conf"), std::string::npos) << out.out;
        EXPECT_EQ(read_file(harness::settings_file), garbage);
    }
}

TEST_F(DamagedFiles, AnUnparsableSettingsFileRefusesAddAndDeleteBeforeAnythingChanges) {
    const std::string garbage = "[root]\nSNMPStatus=0\nthis line has no equals sign\n";
    const std::string users = "\ncreateUser alice SHA alicepass1 AES\n\ngroup incremental usm alice\n"
                              "access incremental \"\" usm priv exact new_view new_view none\nrwuser alice priv\n";
    const std::string store = "usmUser 1 3 0x80001f8880 \"alice\" \"alice\" NULL .1.3.6.1.6.3.10.1.1.3 0x0a "
                              ".1.3.6.1.6.3.10.1.2.4 0x0b \"\"\n";
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"add with a password", [] { return SNMPAddUser("alice", "newpass123", 1, 1, 1); }},
        {"change without a password", [] { return SNMPAddUser("alice", "", 1, 1, 1); }},
        {"delete", [] { return SNMPDelUser("alice"); }},
    };
    for (const auto& [what, call] : calls) {
        SCOPED_TRACE(what);
        write_file(harness::users_file, users);
        write_file(harness::agent_store, store);
        write_file(harness::settings_file, garbage, 0644);
        std::filesystem::remove(harness::users_backup);
        std::filesystem::remove(harness::store_backup);
        auto before = harness::snapshot();
        auto listing = harness::tree_listing();
        auto out = harness::capture([&] { EXPECT_EQ(call(), -1); });
        EXPECT_NE(out.out.find("Could not read /conf/snmpcfg.conf: line 3 is no INI line: "
                               "this line has no equals sign\n"),
                  std::string::npos)
            << out.out;
        EXPECT_EQ(harness::snapshot(), before);
        EXPECT_EQ(harness::tree_listing(), listing) << "no snapshot either";
    }
}

TEST_F(DamagedFiles, HexNamesThatPrefixEachOtherAreTold) {
    // "a_" is 0x615f, a prefix of "a_b" (0x615f62) and of "a_bc" (0x615f6263).
    const auto line = [](const char* hex, const std::string& priv) {
        return std::string("usmUser 1 3 0x80001f88807c0b1c5a2d0f6a6900000000 ") + hex + " " + hex +
               " NULL .1.3.6.1.6.3.10.1.1.3 0x0a1b " + priv + " 0x0c0d \"\"\n";
    };
    const std::string des = ".1.3.6.1.6.3.10.1.2.2", aes = ".1.3.6.1.6.3.10.1.2.4";
    // 0x615F62 is a_b again with an upper-case digit; it too has to survive unchanged, digit case
    // included.
    const std::string others = line("0x615f62", aes) + line("0x615f6263", aes) + line("0x615F62", aes);
    write_file(harness::agent_store, "engineBoots 3\n" + line("0x615f", aes) + others);
    // Only the identifier of a_ goes from AES to DES: its keys, the engineBoots line and the three
    // other lines stay byte for byte.
    EXPECT_EQ(ModUserSnmpdConf("a_", 1, 0), 0);
    EXPECT_EQ(read_file(harness::agent_store), "engineBoots 3\n" + line("0x615f", des) + others);
    EXPECT_EQ(DelUserFromSnmpdConf("a_"), 0);
    EXPECT_EQ(read_file(harness::agent_store), "engineBoots 3\n" + others);
}

}  // namespace
