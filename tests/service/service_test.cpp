// SPDX-License-Identifier: Apache-2.0
// snmpusersd on a private bus against the real agent: what a Redfish
// server sees when it drives the SNMP users over D-Bus.
#include <sys/prctl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "agent_fixture.hpp"
#include "service_session.hpp"
#include "snmpusers.h"

namespace service_test {
namespace {

// Like the daemon, this process handles passwords: no core dump of it.
const int undumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

using Manager = e2e::Client;  // an SNMPv3 manager, as opposed to the bus Client
using namespace std::chrono_literals;

// The two passwords are long, distinct strings because other tests search for them: the capture
// test looks through a whole text for both, and the delete test looks under /conf for the key
// derived from this one.
const std::string alice_password = "alice-auth-secret";
const std::string alice_priv_password = "alice-priv-secret";

// alice as the agent should know her after the create below.
Manager alice_client(const std::string& auth_pass = alice_password, const std::string& priv_pass = alice_priv_password) {
    // sha256 and aes match the HMAC192_SHA256 and CFB128_AES128 that create_alice asks for. A test
    // that changes alice's protocols has to build its own Manager, as the SetKeys test does.
    Manager c = e2e::client_for("alice", auth_pass, e2e::sha256, e2e::aes);
    c.priv_pass = priv_pass;
    return c;
}

class Service : public ServiceTest {
protected:
    // A failed ASSERT_TRUE returns from this helper only, so the test that called it still runs
    // on.
    void create_alice() {
        // The secrets are one per line, authentication first and privacy second. This form ends
        // its last line with a newline, while the first test leaves it out; both have to be
        // accepted.
        ASSERT_TRUE(client().create_user("alice", "ReadWrite", "HMAC192_SHA256", "CFB128_AES128",
                                         alice_password + "\n" + alice_priv_password + "\n").ok());
    }
    // The lambda captures copies of member and path, so the predicate stays valid after the
    // temporaries given to signal_for are gone.
    auto signal_for(const std::string& member, const std::string& path) {
        return [member, path](const Signal& s) { return s.member == member && s.object == path; };
    }
};

TEST_F(Service, CreateShowsTheUserWithItsSignalAndTheAgentServesIt) {
    Outcome created = client().create_user("alice", "ReadWrite", "HMAC192_SHA256", "CFB128_AES128",
                                           alice_password + "\n" + alice_priv_password);
    ASSERT_TRUE(created.ok()) << testing::PrintToString(created);
    // Starts as null so that a reply without an object path fails the comparison below. After a
    // good read it points into the reply message, so created has to stay alive while path is used.
    const char* path = nullptr;
    sd_bus_message_read(created.reply, "o", &path);
    // The path is spelled out here rather than built with user_path, so this line pins the form a
    // client sees.
    EXPECT_STREQ(path, "/org/snmpusers/Users1/user/alice");
    // The signal went out before the reply.
    EXPECT_TRUE(client().wait_for(signal_for("InterfacesAdded", user_path("alice")), 0ms));
    EXPECT_EQ(client().managed_objects(), std::vector<std::string>{user_path("alice")});

    const std::string p = user_path("alice");
    EXPECT_EQ(client().get_string(p, user_interface, "Name"), "alice");
    EXPECT_EQ(client().get_string(p, user_interface, "Access"), "ReadWrite");
    EXPECT_EQ(client().get_string(p, user_interface, "AuthenticationProtocol"), "HMAC192_SHA256");
    EXPECT_EQ(client().get_string(p, user_interface, "EncryptionProtocol"), "CFB128_AES128");
    EXPECT_TRUE(client().get_bool(p, "Enabled"));
    EXPECT_TRUE(client().get_bool(p, "AuthenticationKeySet"));
    EXPECT_TRUE(client().get_bool(p, "EncryptionKeySet"));
    EXPECT_TRUE(client().get_bool(p, "InForce"));
    EXPECT_EQ(client().get_strings(p, user_interface, "Flags"), std::vector<std::string>{});
    EXPECT_EQ(client().get_string(root, manager, "AgentState"), "Running");
    // Nothing is pending although the test never calls Apply: with the agent running, the create
    // does its own apply before it replies.
    EXPECT_EQ(client().get_strings(root, manager, "Pending"), std::vector<std::string>{});
    // The last proof goes past the bus: a manager using both passwords reads from the agent
    // itself.
    EXPECT_TRUE(e2e::reads_sys_name(alice_client()));
}

// A wrong request is answered with its error and changes nothing: no file,
// no object, no signal.
TEST_F(Service, EachBadRequestHasItsErrorAndChangesNothing) {
    // alice has to exist first, both for the rows that clash with her name and as the target of
    // the refused property writes.
    create_alice();
    const std::string alice = user_path("alice");
    const std::string nobody_path = user_path("nobody");
    const std::string admin = "Admin";
    const char* name = "other";
    // sd-bus carries a boolean as an int, so the value behind the 'b' type is an int and not a
    // bool.
    const int off = 0;
    struct Case {
        const char* what;
        // Each request runs later, in the loop. The lambdas that capture by reference use only
        // locals declared above the table, which outlive it.
        std::function<Outcome(Client&)> request;
        std::string error;
    };
    // Each row gives the error name its request has to produce. The name, protocol and secret rows
    // break one rule at a time: the 600 characters are a single line, for example, so the number
    // of lines is not what is wrong with them. The last row expects the standard D-Bus error
    // rather than one under error_prefix, since it is the property itself that is read-only.
    const Case cases[] = {
        {"a name the library refuses", [](auto& c) { return c.create_user("bad:name", "ReadWrite", "HMAC_SHA96", "None", "password-1"); }, error_prefix + "InvalidArgument"},
        {"an unknown protocol", [](auto& c) { return c.create_user("bob", "ReadWrite", "HMAC_SHA1", "None", "password-1"); }, error_prefix + "InvalidArgument"},
        {"privacy without authentication", [](auto& c) { return c.create_user("bob", "ReadWrite", "None", "CFB128_AES128", ""); }, error_prefix + "InvalidArgument"},
        {"secrets past the size bound", [](auto& c) { return c.create_user("bob", "ReadWrite", "HMAC_SHA96", "None", std::string(600, 'x')); }, error_prefix + "InvalidArgument"},
        {"three lines of secrets", [](auto& c) { return c.create_user("bob", "ReadWrite", "HMAC_SHA96", "CBC_DES", "password-1\npassword-2\npassword-3"); }, error_prefix + "InvalidArgument"},
        {"a user that exists", [](auto& c) { return c.create_user("alice", "ReadOnly", "HMAC_SHA96", "None", "password-1"); }, error_prefix + "UserNameExists"},
        {"a name that differs only in case", [](auto& c) { return c.create_user("ALICE", "ReadOnly", "HMAC_SHA96", "None", "password-1"); }, error_prefix + "CaseConflict"},
        {"a delete of no user", [&](auto& c) { return c.call(nobody_path, user_interface, "Delete"); }, error_prefix + "UserNameDoesNotExist"},
        {"a Set on no user", [&](auto& c) { return c.set_property(nobody_path, "Enabled", 'b', &off); }, error_prefix + "UserNameDoesNotExist"},
        {"a Get on no user", [&](auto& c) { return c.call(nobody_path, "org.freedesktop.DBus.Properties", "GetAll", [](sd_bus_message* m) { sd_bus_message_append(m, "s", user_interface); }); }, error_prefix + "UserNameDoesNotExist"},
        {"an access that is not one", [&](auto& c) { return c.set_property(alice, "Access", 's', admin.c_str()); }, error_prefix + "InvalidArgument"},
        {"a property that cannot be set", [&](auto& c) { return c.set_property(alice, "Name", 's', name); }, "org.freedesktop.DBus.Error.PropertyReadOnly"},
    };
    // Taken after alice is saved and before the first bad request, so any difference found at the
    // end comes from the requests in between.
    const harness::Files files = harness::snapshot();
    client().wait_for([](const Signal&) { return false; }, 0ms);  // the create's signals
    // Counted after the create's signals have been taken in; otherwise one of them could arrive
    // later and look like the result of a refused request.
    const size_t signals = client().signals().size();
    for (const auto& c : cases) {
        EXPECT_EQ(c.request(client()).error, c.error) << c.what;
    }
    // Another uid may read, and may change nothing.
    EXPECT_EQ(as_nobody([](Client& c) { return c.call(root, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"); }), "ok");
    // The arguments would be good ones for a caller with the right to change users, so NotAllowed
    // can only come from who is asking. The same holds for the delete, the Set and the Apply that
    // follow.
    EXPECT_EQ(as_nobody([](Client& c) { return c.create_user("bob", "ReadWrite", "HMAC_SHA96", "None", "password-1"); }), error_prefix + "NotAllowed");
    EXPECT_EQ(as_nobody([&](Client& c) { return c.call(alice, user_interface, "Delete"); }), error_prefix + "NotAllowed");
    EXPECT_EQ(as_nobody([&](Client& c) { return c.set_property(alice, "Enabled", 'b', &off); }), error_prefix + "NotAllowed");
    EXPECT_EQ(as_nobody([](Client& c) { return c.call(root, manager, "Apply"); }), error_prefix + "NotAllowed");

    EXPECT_EQ(harness::snapshot(), files);
    // The predicate is false for any signal, so this waits out the full 300 ms and gives a stray
    // signal time to arrive before the count is compared.
    client().wait_for([](const Signal&) { return false; }, 300ms);
    EXPECT_EQ(client().signals().size(), signals);
    EXPECT_EQ(client().managed_objects(), std::vector<std::string>{alice});
    EXPECT_TRUE(e2e::reads_sys_name(alice_client()));
}

TEST_F(Service, DeleteRemovesTheObjectAndTheAgentForgetsTheUser) {
    create_alice();
    // The reply is the point of comparison for all that follows: signal, object list, agent and
    // files must already agree that alice is gone when it arrives.
    ASSERT_TRUE(client().call(user_path("alice"), user_interface, "Delete").ok());
    EXPECT_TRUE(client().wait_for(signal_for("InterfacesRemoved", user_path("alice")), 0ms));
    EXPECT_EQ(client().managed_objects(), std::vector<std::string>{});
    // The agent has to answer that it does not know the user, which is a stronger result than a
    // mere refusal. The extra parentheses keep the comma inside the braces from splitting the
    // macro's arguments.
    EXPECT_EQ(alice_client().get(e2e::sys_name), (e2e::Reply{1, e2e::unknown_user}));
    // alice uses a SHA-256 protocol, so her key is derived with that hash. It must not be left in
    // any file under /conf, not even in one the agent no longer reads.
    EXPECT_EQ(e2e::files_holding("/conf", fixture::master_key("SHA-256", alice_password)), std::vector<std::string>{});
}

TEST_F(Service, SetKeysChangesThePasswordsAndCheckPasswordTellsWhichHolds) {
    create_alice();
    const std::string p = user_path("alice");
    // Returns 1 or 0 as the service answers, and -1 if the call itself fails, so a failed call can
    // satisfy neither of the two expected values.
    auto check = [&](const std::string& password) {
        // A new pipe for each check, kept in scope until the reply is in. The password goes
        // through the pipe and the message carries only its descriptor.
        SecretsPipe pipe(password);
        Outcome o = client().call(p, user_interface, "CheckPassword",
                                  [&](sd_bus_message* m) { sd_bus_message_append(m, "h", pipe.fd()); });
        int matches = -1;
        if (o.ok()) {
            sd_bus_message_read(o.reply, "b", &matches);
        }
        return matches;
    };
    EXPECT_EQ(check(alice_password), 1);
    EXPECT_EQ(check("not-alice-password"), 0);

    // The new secrets go with new protocols: authentication moves from SHA-256 to SHA-512 and
    // privacy from AES-128 to AES-256, so both have to change together in the agent.
    SecretsPipe secrets("new-auth-secret\nnew-priv-secret\n");
    ASSERT_TRUE(client().call(p, user_interface, "SetKeys", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "ssh", "HMAC384_SHA512", "CFB128_AES256", secrets.fd());
    }).ok());
    // The property name is part of the match because a PropertiesChanged for alice may be about
    // something else. The 0ms limit asks that the signal be there by the time the reply is.
    EXPECT_TRUE(client().wait_for([&](const Signal& s) {
        return s.member == "PropertiesChanged" && s.object == p &&
               std::find(s.properties.begin(), s.properties.end(), "AuthenticationProtocol") != s.properties.end();
    }, 0ms));
    EXPECT_EQ(client().get_string(p, user_interface, "EncryptionProtocol"), "CFB128_AES256");
    // Built by hand because alice_client is fixed to the old protocols.
    Manager renewed = e2e::client_for("alice", "new-auth-secret", e2e::sha512, e2e::aes256);
    renewed.priv_pass = "new-priv-secret";
    EXPECT_TRUE(e2e::reads_sys_name(renewed));
    // The old passwords and protocols must stop working at once, not live on beside the new ones.
    EXPECT_TRUE(e2e::refused(alice_client().get(e2e::sys_name)));
    EXPECT_EQ(check("new-auth-secret"), 1);
    EXPECT_EQ(check(alice_password), 0);
}

TEST_F(Service, EnabledAndAccessAreSetThroughTheirProperties) {
    create_alice();
    const std::string p = user_path("alice");
    const int off = 0, on = 1;
    ASSERT_TRUE(client().set_property(p, "Enabled", 'b', &off).ok());
    EXPECT_TRUE(client().wait_for([&](const Signal& s) { return s.member == "PropertiesChanged" && s.object == p; }, 0ms));
    // The signal above is matched by object only, so the new value is read back here.
    EXPECT_FALSE(client().get_bool(p, "Enabled"));
    EXPECT_TRUE(e2e::refused(alice_client().get(e2e::sys_name)));

    ASSERT_TRUE(client().set_property(p, "Enabled", 'b', &on).ok());
    // The client is the same as before the user was disabled, and no password was sent again:
    // disabling has to keep the keys.
    EXPECT_TRUE(e2e::reads_sys_name(alice_client()));
    // Shows that alice can write before her access is reduced. Without it the refused write below
    // would prove nothing about the Access property.
    EXPECT_TRUE(e2e::sets_sys_contact(alice_client(), "before"));

    ASSERT_TRUE(client().set_property(p, "Access", 's', "ReadOnly").ok());
    EXPECT_EQ(client().get_string(p, user_interface, "Access"), "ReadOnly");
    // The write is refused for lack of access to this one object, while the read after it still
    // works. So the user is still authenticated and only the right to write is gone.
    EXPECT_EQ(alice_client().set(e2e::sys_contact, "after"), (e2e::Reply{2, e2e::no_access(e2e::sys_contact)}));
    EXPECT_TRUE(e2e::reads_sys_name(alice_client()));
}

// Saved while the agent is down: the reply says so, the user is pending and
// not in force until an Apply with the agent up confirms it.
TEST_F(Service, AChangeWithTheAgentStoppedIsPendingUntilApply) {
    // The agent is stopped before the create, so the user is saved but cannot be confirmed by a
    // running agent.
    ASSERT_EQ(stop_snmp(), 0);
    Outcome created = client().create_user("alice", "ReadWrite", "HMAC192_SHA256", "CFB128_AES128",
                                           alice_password + "\n" + alice_priv_password);
    // An error that does not mean nothing happened: the checks below find the user in place. A
    // client that gets this one should not create the user again.
    EXPECT_EQ(created.error, error_prefix + "AgentNotRunning");
    const std::string p = user_path("alice");
    EXPECT_EQ(client().managed_objects(), std::vector<std::string>{p});
    // Pending lists user names, whereas managed_objects lists paths.
    EXPECT_EQ(client().get_strings(root, manager, "Pending"), std::vector<std::string>{"alice"});
    EXPECT_FALSE(client().get_bool(p, "InForce"));
    EXPECT_EQ(client().get_string(root, manager, "AgentState"), "Stopped");

    ASSERT_EQ(start_snmp(), 0);
    // Apply is called only after the agent is up again, and its success is what lets the user
    // leave Pending and be reported in force.
    ASSERT_TRUE(client().call(root, manager, "Apply").ok());
    EXPECT_EQ(client().get_strings(root, manager, "Pending"), std::vector<std::string>{});
    EXPECT_TRUE(client().get_bool(p, "InForce"));
    EXPECT_EQ(client().get_string(root, manager, "AgentState"), "Running");
    EXPECT_TRUE(client().wait_for([](const Signal& s) {
        return s.member == "PropertiesChanged" && s.object == root &&
               std::find(s.properties.begin(), s.properties.end(), "Pending") != s.properties.end();
    }, 0ms));
    EXPECT_TRUE(e2e::reads_sys_name(alice_client()));
}

// What waits for an apply is the library's answer: a record of changed
// names that cannot tell them all ("#every user": a full /run, or its size
// bound) means every user waits, and no line of it is a name.
TEST_F(Service, ARecordThatCannotTellTheNamesShowsEveryUserPending) {
    create_alice();
    const std::string p = user_path("alice");
    // Being in force beforehand is the precondition: the false read below then has to come from
    // the record.
    ASSERT_TRUE(client().get_bool(p, "InForce"));
    // Written straight to the record, with no bus call. The service has to notice the file by
    // itself, which is why the wait below allows 2s and not 0ms.
    harness::write_file("/run/snmpusers.changed", "#every user\n", 0600);
    EXPECT_TRUE(client().wait_for([](const Signal& s) {
        return s.member == "PropertiesChanged" && s.object == root &&
               std::find(s.properties.begin(), s.properties.end(), "Pending") != s.properties.end();
    }, 2s));
    // alice is listed although the record does not name her, and the record's own line does not
    // appear as if it were a user.
    EXPECT_EQ(client().get_strings(root, manager, "Pending"), std::vector<std::string>{"alice"});
    EXPECT_FALSE(client().get_bool(p, "InForce"));
    ASSERT_TRUE(client().call(root, manager, "Apply").ok());
    EXPECT_EQ(client().get_strings(root, manager, "Pending"), std::vector<std::string>{});
    EXPECT_TRUE(client().get_bool(p, "InForce"));
}

#ifdef SNMPUSERS_TOOL
// The files are watched: a change by another caller of the library shows
// as the same signals, within a second or so.
TEST_F(Service, AChangeByTheToolIsSignalled) {
    create_alice();
    const std::string p = user_path("alice");
    // The tool works on the files and not over the bus, so there is no reply to order the signal
    // against; hence the 2s limits in this test.
    ASSERT_EQ(e2e::run({SNMPUSERS_TOOL, "disable", "alice"}).status, 0);
    EXPECT_TRUE(client().wait_for([&](const Signal& s) {
        return s.member == "PropertiesChanged" && s.object == p &&
               std::find(s.properties.begin(), s.properties.end(), "Enabled") != s.properties.end();
    }, 2s));
    EXPECT_FALSE(client().get_bool(p, "Enabled"));
    ASSERT_EQ(e2e::run({SNMPUSERS_TOOL, "del", "alice"}).status, 0);
    EXPECT_TRUE(client().wait_for(signal_for("InterfacesRemoved", p), 2s));
    EXPECT_EQ(client().managed_objects(), std::vector<std::string>{});
}
#endif

TEST_F(Service, ACaptureOfEveryCallHoldsNoSecret) {
    const std::string capture = "/tmp/capture.txt";
    pid_t monitor = fork();
    if (monitor == 0) {
        // The kernel kills the monitor if the test process dies before it reaches the kill below.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Both streams go to the capture, so if the monitor cannot start, its complaint appears in
        // the text printed by the failed checks.
        dup2(out, 1);
        dup2(out, 2);
        execl("/usr/bin/dbus-monitor", "dbus-monitor", "--address", address().c_str(), nullptr);
        // Reached only when execl fails. _exit keeps the child from running on into the test or
        // the parent's exit handlers.
        _exit(127);
    }
    // The monitor is in place once it has printed its own name's signals.
    for (int i = 0; i < 500 && harness::read_file(capture).value_or("").find("NameAcquired") == std::string::npos; ++i) {
        // At most 500 waits of 10 ms, or 5 s. A monitor that never comes up does not hang the
        // test; the search for member names below fails instead.
        std::this_thread::sleep_for(10ms);
    }
    create_alice();
    const std::string p = user_path("alice");
    SecretsPipe check(alice_password);
    EXPECT_TRUE(client().call(p, user_interface, "CheckPassword", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "h", check.fd());
    }).ok());
    SecretsPipe secrets("new-auth-secret\nnew-priv-secret");
    EXPECT_TRUE(client().call(p, user_interface, "SetKeys", [&](sd_bus_message* m) {
        // The protocols are the ones alice already has, so this call changes only her passwords.
        sd_bus_message_append(m, "ssh", "HMAC192_SHA256", "CFB128_AES128", secrets.fd());
    }).ok());
    // The result is not used; the call is made so that its reply, with the user's properties, is
    // in the capture.
    client().managed_objects();
    EXPECT_TRUE(client().call(p, user_interface, "Delete").ok());
    // Gives the monitor time to write out the last messages before it is ended.
    std::this_thread::sleep_for(200ms);
    ::kill(monitor, SIGTERM);
    ::waitpid(monitor, nullptr, 0);

    const std::string text = harness::read_file(capture).value_or("");
    // Without this check an empty or cut-off capture would pass the search for secrets below.
    for (const char* member : {"CreateUser", "CheckPassword", "SetKeys", "GetManagedObjects", "Delete", "InterfacesAdded"}) {
        EXPECT_NE(text.find(member), std::string::npos) << member << " is not in the capture:\n" << text;
    }
    // Each secret is looked for in the forms it could leak in: the passwords as text, the keys
    // derived from them without their first two characters, and one password as hex digits.
    for (const std::string& secret : {alice_password, alice_priv_password, std::string("new-auth-secret"),
                                      std::string("new-priv-secret"),
                                      fixture::master_key("SHA-256", alice_password).substr(2),
                                      fixture::master_key("SHA-256", "new-auth-secret").substr(2),
                                      harness::hex(alice_password.data(), alice_password.size())}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "the capture holds a secret";
    }
}

// The apply runs off the bus thread: with the init script hanging in a
// reload, reads are answered at once, and the change replies once the
// script's bound has ended it.
TEST_F(Service, ReadsAreAnsweredWhileAnApplyHangs) {
    create_alice();
    // Written after alice is created and before the slow call, so the 2 second bound applies to
    // bob's reload.
    harness::write_file("/conf/libsnmpusers.conf", "[agent]\nscript_timeout_seconds = 2\n", 0600);
    // The real script is moved aside and a wrapper takes its name. Only a reload sleeps, for 30 s,
    // far past the 2 s bound; any other action goes straight to the real script with its arguments
    // unchanged.
    std::rename("/etc/init.d/netsnmp", "/etc/init.d/netsnmp.real");
    harness::write_file("/etc/init.d/netsnmp",
                        "#!/bin/sh\n[ \"$1\" = reload ] && sleep 30\nexec /bin/sh /etc/init.d/netsnmp.real \"$@\"\n",
                        0755);
    SecretsPipe secrets("bob-auth-secret");
    // Sent by hand and without waiting, because the reads have to be made while this call is still
    // open.
    sd_bus_message* m = nullptr;
    sd_bus_message_new_method_call(client().bus(), &m, bus_name, root, manager, "CreateUser");
    sd_bus_message_append(m, "ssssh", "bob", "ReadOnly", "HMAC_SHA96", "None", secrets.fd());
    bool replied = false;
    sd_bus_slot* slot = nullptr;
    // The callback sets the flag on an error reply as well as a good one, so the test fixes when
    // the call ends and not how. The timeout is in microseconds: 60 s, longer than the 30 s wait
    // below, so sd-bus does not end the call first.
    ASSERT_GE(sd_bus_call_async(client().bus(), &slot, m, [](sd_bus_message*, void* done, sd_bus_error*) {
        *static_cast<bool*>(done) = true;
        return 0;
    }, &replied, 60'000'000), 0);
    sd_bus_message_unref(m);
    std::this_thread::sleep_for(300ms);  // the worker is in the reload now
    // The rounds fit inside the hang: 300 ms of sleep and five rounds of under 100 ms each come to
    // less than 800 ms, well before the 2 s bound.
    for (int i = 0; i < 5; ++i) {
        const auto began = std::chrono::steady_clock::now();
        // Still one object: bob does not show while his create is unfinished.
        EXPECT_EQ(client().managed_objects().size(), 1u);
        EXPECT_EQ(client().get_string(user_path("alice"), user_interface, "Access"), "ReadWrite");
        EXPECT_LT(std::chrono::steady_clock::now() - began, 100ms);
        // Proves that the reads were answered during the hang. Had the create already replied, the
        // timing above would say nothing.
        EXPECT_FALSE(replied);
    }
    // The predicate ignores the signal and looks at the flag. Waiting this way keeps the bus being
    // processed, which is what runs the callback.
    client().wait_for([&](const Signal&) { return replied; }, 30s);
    EXPECT_TRUE(replied);
    // Released only after the wait, since dropping the slot earlier would cancel the call. The
    // callback writes to a local, so the slot must not outlive this test.
    sd_bus_slot_unref(slot);
    // bob is there even though his reload was cut off: what was saved stays saved.
    EXPECT_EQ(client().managed_objects().size(), 2u);
}

TEST_F(Service, ARestartRebuildsEveryObjectFromTheFiles) {
    create_alice();
    stop_daemon();
    // Made while no service runs.
    ASSERT_EQ(SNMPCreateUser("bob", "bob-auth-secret", nullptr, SNMP_ACCESS_READ_ONLY, SNMP_AUTH_SHA, SNMP_PRIV_NONE), 0);
    // Applied by the library itself, so the change is complete before the service starts and finds
    // it.
    ASSERT_EQ(SNMPApplyUsers(), 0);
    start_daemon();
    // The comparison includes the order: alice first, then bob.
    EXPECT_EQ(client().managed_objects(), (std::vector<std::string>{user_path("alice"), user_path("bob")}));
    EXPECT_EQ(client().get_string(user_path("bob"), user_interface, "Access"), "ReadOnly");
    // The library's SNMP_AUTH_SHA is shown on the bus as HMAC_SHA96.
    EXPECT_EQ(client().get_string(user_path("bob"), user_interface, "AuthenticationProtocol"), "HMAC_SHA96");
    // bob was made with no privacy protocol and a null privacy password, so there is no encryption
    // key to report.
    EXPECT_FALSE(client().get_bool(user_path("bob"), "EncryptionKeySet"));
    EXPECT_TRUE(client().get_bool(user_path("alice"), "InForce"));
}

}  // namespace
}  // namespace service_test
