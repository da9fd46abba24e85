// SPDX-License-Identifier: Apache-2.0
// What SNMPApplyUsers leaves in the agent's store and in the agent, seen
// from the files and the init script alone: the store lines whose keys
// agree with their directives stay byte for byte, the ones with any other
// key go, the store ends private, and an agent that ran before the apply
// runs after it, also when the store could not be written.
//
// The keys are computed here on their own (libcrypto, RFC 3414), not with
// the library's code, from master keys given in the directives.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "agent_fixture.hpp"
#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;
using namespace fixture;

namespace {

constexpr const char* script = "/etc/init.d/netsnmp";
const std::string engine = "80001f88807c0b1c5a2d0f6a6900000000";

// An agent that only exists in the script's state file.
const std::string fake_agent_script =
    "#!/bin/sh\n"
    "running() { [ \"$(cat /tmp/agent.state 2>/dev/null)\" = running ]; }\n"
    "case \"$1\" in\n"
    "status) running && exit 0; exit 3 ;;\n"
    "start|restart) echo running > /tmp/agent.state ;;\n"
    "stop) echo stopped > /tmp/agent.state ;;\n"
    "reload) running || exit 7 ;;\n"
    "esac\n"
    "exit 0\n";

std::string bytes_of_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = hex.rfind("0x", 0) == 0 ? 2 : 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Kul = SHA-1(Ku || engine ID || Ku), in hex, cut to `length` bytes: the
// engine ID's bytes, never its text.
std::string localized_sha1(const std::string& master_hex, size_t length) {
    const std::string ku = bytes_of_hex(master_hex);
    const std::string input = ku + bytes_of_hex(engine) + ku;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), out, &size, EVP_sha1(), nullptr);
    return "0x" + hex(out, std::min<size_t>(size, length));
}

// A SHA/AES user's store line with the keys these master keys give.
std::string keyed_store_line(const std::string& name, const std::string& auth_ku, const std::string& priv_ku) {
    return "usmUser 1 3 0x" + engine + " \"" + name + "\" \"" + name + "\" NULL .1.3.6.1.6.3.10.1.1.3 " +
           localized_sha1(auth_ku, 20) + " " + aes + " " + localized_sha1(priv_ku, 16) + " \"\"\n";
}

std::string sha_aes_directive(const std::string& name, const std::string& auth_ku, const std::string& priv_ku) {
    return directive(name, "SHA -m " + auth_ku + " AES -m " + priv_ku);
}

struct Keys {
    std::string alice = master_key("SHA", "alicepass1");
    std::string bob = master_key("SHA", "bobpass12");
    std::string bob_priv = master_key("SHA", "bobpriv12");
    std::string bob_old_priv = master_key("SHA", "bobpriv11");
    std::string carol = master_key("SHA", "carolpass1");
    std::string carol_old = master_key("SHA", "carolpass0");
    std::string erin = master_key("SHA", "erinpass12");
    std::string erin_priv = master_key("SHA", "erinpriv12");
};
const Keys& keys() {
    static const Keys k;
    return k;
}

// alice's line agrees with her directive, as does erin's, whose privacy
// password is her own; bob's privacy key is his old one,
// as long as the new; carol's authentication key is her old one; dave has
// no directive and no block (a user made over SNMP, whose line the apply
// drops: the files are the record).
struct Store {
    std::string alice = keyed_store_line("alice", keys().alice, keys().alice);
    std::string bob = keyed_store_line("bob", keys().bob, keys().bob_old_priv);
    std::string carol = keyed_store_line("carol", keys().carol_old, keys().carol);
    std::string dave = keyed_store_line("dave", keys().carol, keys().carol);
    std::string erin = keyed_store_line("erin", keys().erin, keys().erin_priv);
};

class ApplyStore : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(script, fake_agent_script, 0755);
        write_file(users_file, sha_aes_directive("alice", keys().alice, keys().alice) +
                                   sha_aes_directive("bob", keys().bob, keys().bob_priv) +
                                   sha_aes_directive("carol", keys().carol, keys().carol) +
                                   sha_aes_directive("erin", keys().erin, keys().erin_priv));
        write_file(agent_store, store_head + lines.alice + lines.bob + lines.carol + lines.dave + lines.erin + store_tail,
                   0640);
        write_file(settings_file, default_settings);
    }
    void TearDown() override { ::umount("/conf/snmp"); }
    Store lines;
};

// With the agent stopped the apply brings the store in line with the
// directives, for the agent's next start.
TEST_F(ApplyStore, OnlyTheLinesWhoseKeysDisagreeGoAndTheStoreEndsPrivate) {
    ASSERT_EQ(status_snmp(), 3);
    capture([] { SNMPApplyUsers(); });
    EXPECT_EQ(read_file(agent_store), store_head + lines.alice + lines.erin + store_tail)
        << "kept: the lines that agree (keys localized with the engine ID's bytes); dropped: a privacy key of "
           "the right length but the wrong bytes, an old authentication key, the user the files do not name";
    EXPECT_EQ(stat_of(agent_store).st_mode & 07777, 0600u) << "a rewrite clears the store's group and other bits";
    // Nothing disagrees any more: the next apply leaves the store as it is.
    const ino_t inode = stat_of(agent_store).st_ino;
    capture([] { SNMPApplyUsers(); });
    EXPECT_EQ(read_file(agent_store), store_head + lines.alice + lines.erin + store_tail);
    EXPECT_EQ(stat_of(agent_store).st_ino, inode) << "a store that agrees is not rewritten";
    EXPECT_EQ(status_snmp(), 3) << "a stopped agent stays stopped";
}

// The agent ran before the apply: it runs after it, also when the store
// that needed a change could not be written, and the failure is reported.
TEST_F(ApplyStore, AnAgentThatRanRunsAgainAfterAFailedStoreWrite) {
    ASSERT_EQ(start_snmp(), 0);
    const auto before = read_file(agent_store);
    ASSERT_EQ(::mount("/conf/snmp", "/conf/snmp", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, "/conf/snmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    int result = 0;
    auto out = capture([&] { result = SNMPApplyUsers(); });
    EXPECT_EQ(result, -1) << out.out;
    EXPECT_EQ(status_snmp(), 0) << "the apply left the agent stopped";
    EXPECT_EQ(read_file(agent_store), before);
}

// The confirmation helper beside the library, as the library finds it.
std::string helper_path() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&SNMPApplyUsers), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    const std::string library = info.dli_fname;
    return library.substr(0, library.rfind('/')) + "/snmpusers/snmpusers-confirm";
}

// The fake agent's script, logging each action to /tmp/actions.
const std::string logging_agent_script = [] {
    std::string text = fake_agent_script;
    text.insert(text.find('\n') + 1, "echo \"$1\" >> /tmp/actions\n");
    return text;
}();

// An apply judged by answers the test writes: the helper is a stand-in
// that prints /tmp/confirm.answers (or .N for its Nth run). alice and bob
// were just added, so the apply asks about both.
class ApplyAnswers : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        write_file(script, logging_agent_script, 0755);
        write_file(settings_file, default_settings);
        ASSERT_EQ(::mount(FAKE_CONFIRM, helper_path().c_str(), nullptr, MS_BIND, nullptr), 0) << helper_path();
        ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
        ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, 1, 2), 0);
        ASSERT_EQ(start_snmp(), 0);
        std::filesystem::remove("/tmp/actions");
    }
    void TearDown() override { ::umount(helper_path().c_str()); }
};

constexpr const char* alice_hex = "616c696365";
constexpr const char* bob_hex = "626f62";

// Only an answer of the helper for the very user, of the kind the files ask
// for, confirms it: an answer missing, for another name, or one that cannot
// be read, leaves the user unconfirmed, never 0.
TEST_F(ApplyAnswers, AUserTheHelperGaveNoAnswerForIsNotConfirmed) {
    struct Case {
        const char* what;
        std::string answers;
        int result;
    };
    const std::string alice_answers = std::string("agent answers\n") + alice_hex + " value\n";
    const Case cases[] = {
        {"both answered", alice_answers + bob_hex + " refused\n", 0},
        {"no line for bob", alice_answers, -1},
        {"a line for another name", alice_answers + "6361726f6c value\n", -1},
        {"bob's line cannot be read", alice_answers + bob_hex + "\n", -1},
        {"bob's answer garbled", alice_answers + bob_hex + "value\n", -1},
        {"bob answered out of order", std::string("agent answers\n") + bob_hex + " value\n" + alice_hex + " value\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(SNMPAddUser("bob", "bobpass123", 2, 1, 2), 0);  // asked about again
        write_file("/tmp/confirm.answers", c.answers);
        int result = 0;
        Output out = capture([&] { result = SNMPApplyUsers(); });
        EXPECT_EQ(result, c.result) << out.out;
        if (c.result != 0) {
            EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
            EXPECT_NE(out.out.find("does not enforce the files for bob"), std::string::npos) << out.out;
        }
    }
}

// A reload that did not confirm, and an edit after it that changed nothing:
// another reload would read the same files, so the next attempt is the
// restart.
TEST_F(ApplyAnswers, AnUnconfirmedReloadThatLeftNothingToEditIsFollowedByARestart) {
    write_file("/tmp/confirm.answers.1", std::string("agent answers\n") + alice_hex + " timeout\n" + bob_hex + " value\n");
    write_file("/tmp/confirm.answers", std::string("agent answers\n") + alice_hex + " value\n" + bob_hex + " value\n");
    Output out = capture([] { EXPECT_EQ(SNMPApplyUsers(), 0); });
    EXPECT_EQ(read_file("/tmp/actions"), "reload\nstop\nstart\n") << out.out;
}

// The helper waits for the agent as long as agent:confirm_timeout_ms says:
// against a socket that takes every request and answers none, the apply
// finds the agent silent after about that time, shorter or longer than the
// default second (something holds the port: a hung agent, not a stopped one).
TEST_F(ApplyStore, TheConfirmationWaitsAsLongAsItsTimeoutSays) {
    const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(161);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(start_snmp(), 0);
    struct Case {
        int timeout_ms;
        std::chrono::milliseconds at_least, below;
    };
    using std::chrono::milliseconds;
    for (const Case& c : {Case{100, milliseconds(100), milliseconds(900)}, Case{2500, milliseconds(2500), milliseconds(6000)}}) {
        SCOPED_TRACE(c.timeout_ms);
        write_file("/conf/libsnmpusers.conf", "[agent]\nconfirm_timeout_ms = " + std::to_string(c.timeout_ms) + "\n", 0600);
        ASSERT_EQ(SNMPAddUser("alice", "alicepass1", 2, 1, 2), 0);
        const auto start = std::chrono::steady_clock::now();
        Output out = capture([] { EXPECT_EQ(SNMPApplyUsers(), -1); });
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED) << out.out;
        EXPECT_TRUE(out.out.find("it is not responding") != std::string::npos) << out.out;
        EXPECT_GE(took, c.at_least);
        EXPECT_LT(took, c.below);
    }
    ::close(silent);
}

}  // namespace
