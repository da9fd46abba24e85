// SPDX-License-Identifier: Apache-2.0
#include "service_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "snmpusers.h"

namespace fs = std::filesystem;

namespace service_test {
namespace {

// SetUp creates this folder before it writes the bus configuration. The bus socket is abstract, so
// it has no file here.
constexpr const char* bus_dir = "/tmp/snmpusers-bus";
// An abstract socket: of this sandbox's network namespace alone, and
// reachable by a caller of another uid, who cannot pass the sandbox's root
// folder (0700).
constexpr const char* bus_socket = "snmpusers-test-bus";
constexpr const char* bus_config = "/tmp/snmpusers-bus/bus.conf";

// The system bus's default policy, with the service's policy file as it is
// installed: what a caller of another uid may do is what the system bus
// would let it do.
std::string bus_config_text() {
    // The raw string is broken twice, to put in the socket name and the path of the policy file.
    // The listen address has to stay the text that address() builds. The include comes last
    // because, within a policy context, the bus lets the last matching rule win: the included
    // rules can override the denials above.
    return std::string(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:abstract=)") + bus_socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <policy user="root">
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
  <include>)" + SNMPUSERS_BUS_POLICY + R"(</include>
</busconfig>
)";
}

// Returns at once with the child's pid, or -1 if fork fails, which end() ignores. A failed exec
// shows only as exit status 127 of the child, so callers poll for the service itself. argv[0] has
// to be a full path, since execv does not search PATH.
pid_t spawn(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
        // Survives the exec, so a test process that dies without TearDown leaves no daemon behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = ::open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> args;
        for (const auto& a : argv) {
            // execv wants mutable pointers but does not write through them; the strings stay in
            // argv until the exec replaces the process.
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Not exit(): that would run the exit handlers and flush the stdio buffers copied from the
        // test process.
        _exit(127);
    }
    return pid;
}

// Asks the process to stop and waits without a bound until it is reaped. Resetting pid to -1 makes
// a second call harmless, as when TearDown follows stop_daemon; the check also keeps -1 away from
// kill(), where it would mean every process that may be signalled.
void end(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid = -1;
}

// Polls about every 10 ms. The bound limits when another try may start, not how long one call of
// ready() takes.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last try after the deadline, so ready() runs at least once even with a bound of zero.
    return ready();
}

}  // namespace

// sd-bus escapes what an object path may not hold: "bob-1" gives
// /org/snmpusers/Users1/user/bob_2d1. The result is empty if the encoding fails.
std::string user_path(const std::string& name) {
    char* path = nullptr;
    sd_bus_path_encode("/org/snmpusers/Users1/user", name.c_str(), &path);
    std::string result = path != nullptr ? path : "";
    std::free(path);
    return result;
}

// The reply reference moves along and the source is left with null, so it is dropped once.
Outcome::Outcome(Outcome&& other) noexcept
    : error(std::move(other.error)), text(std::move(other.text)), reply(std::exchange(other.reply, nullptr)) {}
Outcome::~Outcome() { sd_bus_message_unref(reply); }

// gtest finds this by argument-dependent lookup and uses it to print an Outcome in a failed
// expectation.
void PrintTo(const Outcome& outcome, std::ostream* os) {
    *os << (outcome.ok() ? std::string("success") : outcome.error + ": " + outcome.text);
}

// The whole text is written before anyone reads, so it has to fit in the pipe's buffer or the
// write blocks. Closing the write end afterwards is what lets the reader see the end.
SecretsPipe::SecretsPipe(const std::string& text) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "write to the pipe";
    }
    ::close(fds[1]);
    read_end_ = fds[0];
}
SecretsPipe::~SecretsPipe() {
    if (read_end_ >= 0) {
        ::close(read_end_);
    }
}

// Each step runs only if the one before succeeded, so r keeps the first negative errno.
Client::Client(const std::string& address) {
    int r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
    if (r < 0) {
        ADD_FAILURE() << "cannot connect to " << address << ": " << std::strerror(-r);
        return;
    }
    // The handlers get `this` as their context, so a Client has to stay at its address;
    // ServiceTest builds it in place in an optional. With no slot asked for, the matches live as
    // long as the bus connection.
    for (const char* member : {"InterfacesAdded", "InterfacesRemoved"}) {
        sd_bus_match_signal(bus_, nullptr, nullptr, nullptr, "org.freedesktop.DBus.ObjectManager", member,
                            &Client::on_signal, this);
    }
    sd_bus_match_signal(bus_, nullptr, nullptr, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        &Client::on_signal, this);
}

// Makes a throwaway connection and records no test failure, so SetUp can poll it while the bus is
// still starting.
bool Client::reachable(const std::string& address) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    sd_bus_flush_close_unref(bus);
    return r >= 0;
}

Client::~Client() { sd_bus_flush_close_unref(bus_); }

// Runs from sd_bus_process, which wait_for drives; signals arriving during a blocking call are
// queued until then.
int Client::on_signal(sd_bus_message* m, void* self_raw, sd_bus_error*) {
    auto* self = static_cast<Client*>(self_raw);
    Signal s;
    s.member = sd_bus_message_get_member(m);
    if (s.member == "PropertiesChanged") {
        s.object = sd_bus_message_get_path(m);
        const char* interface = nullptr;
        sd_bus_message_read(m, "s", &interface);
        sd_bus_message_enter_container(m, 'a', "{sv}");
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(m, "s", &name);
            s.properties.emplace_back(name);
            // The value has to be skipped, since sd-bus refuses to leave a container that is not
            // read to its end.
            sd_bus_message_skip(m, "v");
            sd_bus_message_exit_container(m);
        }
    } else {
        // Here the message path is the object manager's; the object added or removed is the first
        // argument.
        const char* object = nullptr;
        sd_bus_message_read(m, "o", &object);
        s.object = object != nullptr ? object : "";
    }
    self->signals_.push_back(std::move(s));
    return 0;
}

Outcome Client::call(const std::string& path, const char* interface, const char* member,
                     const std::function<void(sd_bus_message*)>& append, std::chrono::milliseconds timeout) {
    Outcome outcome;
    sd_bus_message* m = nullptr;
    sd_bus_message_new_method_call(bus_, &m, bus_name, path.c_str(), interface, member);
    if (append) {
        append(m);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus counts in microseconds: the default 60 s is 60000 ms, passed as 60000000.
    const int r = sd_bus_call(bus_, m, static_cast<uint64_t>(timeout.count()) * 1000, &error, &outcome.reply);
    sd_bus_message_unref(m);
    if (r < 0) {
        // ok() looks only at whether error is empty, so a failure without a D-Bus name still needs
        // some text here. Both strings are copied before the error is freed.
        outcome.error = error.name != nullptr ? error.name : "errno";
        outcome.text = error.message != nullptr ? error.message : std::strerror(-r);
    }
    sd_bus_error_free(&error);
    return outcome;
}

Outcome Client::create_user(const std::string& name, const std::string& access, const std::string& auth,
                            const std::string& priv, const std::string& secrets) {
    // Has to outlive the append, which duplicates the descriptor into the message.
    SecretsPipe pipe(secrets);
    return call(root, manager, "CreateUser", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "ssssh", name.c_str(), access.c_str(), auth.c_str(), priv.c_str(), pipe.fd());
    });
}

// `value` follows sd_bus_message_append_basic: for 's' the character pointer itself, for 'b' a
// pointer to an int.
Outcome Client::set_property(const std::string& path, const char* property, char type, const void* value) {
    return call(path, "org.freedesktop.DBus.Properties", "Set", [&](sd_bus_message* m) {
        sd_bus_message_append(m, "ss", user_interface, property);
        const char signature[2] = {type, '\0'};
        sd_bus_message_open_container(m, 'v', signature);
        sd_bus_message_append_basic(m, type, value);
        sd_bus_message_close_container(m);
    });
}

std::string Client::get_string(const std::string& path, const char* interface, const char* property) {
    char* value = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_string(bus_, bus_name, path.c_str(), interface, property, &error, &value) < 0) {
        ADD_FAILURE() << "Get " << property << " of " << path << ": " << (error.name ? error.name : "?");
    }
    sd_bus_error_free(&error);
    std::string result = value != nullptr ? value : "";
    std::free(value);
    return result;
}

bool Client::get_bool(const std::string& path, const char* property) {
    // sd-bus stores a 'b' as an int; a bool would be too small for it.
    int value = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_trivial(bus_, bus_name, path.c_str(), user_interface, property, &error, 'b', &value) < 0) {
        ADD_FAILURE() << "Get " << property << " of " << path << ": " << (error.name ? error.name : "?");
    }
    sd_bus_error_free(&error);
    return value != 0;
}

std::vector<std::string> Client::get_strings(const std::string& path, const char* interface, const char* property) {
    char** values = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_strv(bus_, bus_name, path.c_str(), interface, property, &error, &values) < 0) {
        ADD_FAILURE() << "Get " << property << " of " << path << ": " << (error.name ? error.name : "?");
    }
    sd_bus_error_free(&error);
    std::vector<std::string> result;
    // The array ends with a null pointer; each string and then the array itself are the caller's
    // to free.
    for (char** v = values; v != nullptr && *v != nullptr; ++v) {
        result.emplace_back(*v);
        std::free(*v);
    }
    std::free(values);
    return result;
}

std::vector<std::string> Client::managed_objects() {
    std::vector<std::string> paths;
    Outcome o = call(root, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    if (!o.ok()) {
        ADD_FAILURE() << "GetManagedObjects: " << o.error;
        return paths;
    }
    sd_bus_message_enter_container(o.reply, 'a', "{oa{sa{sv}}}");
    while (sd_bus_message_enter_container(o.reply, 'e', "oa{sa{sv}}") > 0) {
        const char* path = nullptr;
        sd_bus_message_read(o.reply, "o", &path);
        paths.emplace_back(path);
        sd_bus_message_skip(o.reply, "a{sa{sv}}");
        sd_bus_message_exit_container(o.reply);
    }
    return paths;
}

// Signals recorded earlier match too, so a test that wants a new one has to clear signals() first.
bool Client::wait_for(const std::function<bool(const Signal&)>& match, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // Takes in everything already queued before looking and before checking the time, so even
        // a zero bound sees pending signals.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        for (const auto& s : signals_) {
            if (match(s)) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        sd_bus_wait(bus_, static_cast<uint64_t>(left.count()));
    }
}

std::string ServiceTest::address() const { return std::string("unix:abstract=") + bus_socket; }

void ServiceTest::SetUp() {
    e2e::AgentTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(start_snmp(), 0);
    fs::create_directories(bus_dir);
    harness::write_file(bus_config, bus_config_text(), 0644);
    // With --nofork the spawned pid stays the bus itself, which end() can signal and reap.
    bus_pid_ = spawn({"/usr/bin/dbus-daemon", std::string("--config-file=") + bus_config, "--nofork", "--nopidfile"});
    ASSERT_TRUE(wait_until([this] { return Client::reachable(address()); }, std::chrono::seconds(10)));
    start_daemon();
}

// Overwrites daemon_pid_, so a running daemon has to be stopped first. The new client starts with
// no recorded signals.
void ServiceTest::start_daemon() {
    daemon_pid_ = spawn({SNMPUSERSD, "--address", address()});
    client_.reset();
    client_.emplace(address());
    sd_bus* bus = client_->bus();
    ASSERT_TRUE(wait_until(
        [bus] { return sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetNameOwner", nullptr, nullptr, "s", bus_name) >= 0; },
        std::chrono::seconds(20)))
        << "snmpusersd did not take its name";
}

void ServiceTest::stop_daemon() { end(daemon_pid_); }

// Undoes SetUp in reverse order; end() skips whatever was never started.
void ServiceTest::TearDown() {
    client_.reset();
    stop_daemon();
    end(bus_pid_);
    e2e::AgentTest::TearDown();
}

// Returns "ok", the D-Bus error name, or "pipe" or "child failed" when the attempt itself broke.
// gtest failures recorded in the child do not reach the parent.
std::string ServiceTest::as_nobody(const std::function<Outcome(Client&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe";
    }
    const std::string where = address();
    pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The group goes first: once the uid is dropped, the process may no longer change its gid.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(3);
        }
        std::string answer;
        {
            // A connection of its own, made after the uid change: sd-bus connections do not work
            // across a fork, and the bus judges the caller by its socket credentials.
            Client nobody(where);
            Outcome o = body(nobody);
            answer = o.ok() ? "ok" : o.error;
        }
        (void)!::write(fds[1], answer.data(), answer.size());
        // Keeps the child from returning into the test runner.
        _exit(0);
    }
    ::close(fds[1]);
    std::string answer;
    char chunk[256];
    ssize_t n;
    // Ends when the last write end is closed, which is why the parent closed its own copy first.
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) {
        answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed";
}

}  // namespace service_test
