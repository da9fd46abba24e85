// SPDX-License-Identifier: Apache-2.0
// snmpusersd in a test's sandbox: a private dbus-daemon whose policy is the
// installed one (only root owns the name, anyone may talk to it), the
// daemon on it, the real agent of the e2e fixture, and an sd-bus client
// that records the service's signals.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_session.hpp"

namespace service_test {

inline constexpr const char* bus_name = "org.snmpusers.Users1";
inline constexpr const char* root = "/org/snmpusers/Users1";
inline constexpr const char* manager = "org.snmpusers.Users1.Manager";
inline constexpr const char* user_interface = "org.snmpusers.Users1.User";
inline const std::string error_prefix = "org.snmpusers.Users1.Error.";

std::string user_path(const std::string& name);

// A signal the client saw: its member and the object it is about (for
// PropertiesChanged the path, and the names of the changed properties).
struct Signal {
    std::string member;
    std::string object;
    std::vector<std::string> properties;
};

// A call's outcome: the D-Bus error name (empty on success) and its text.
struct Outcome {
    std::string error;
    std::string text;
    sd_bus_message* reply = nullptr;  // owned; success only
    Outcome() = default;
    Outcome(const Outcome&) = delete;
    Outcome(Outcome&& other) noexcept;
    ~Outcome();
    bool ok() const { return error.empty(); }
};
void PrintTo(const Outcome& outcome, std::ostream* os);

// A pipe whose read end carries `text` and then its end, for an `h` argument.
class SecretsPipe {
public:
    explicit SecretsPipe(const std::string& text);
    ~SecretsPipe();
    int fd() const { return read_end_; }

private:
    int read_end_ = -1;
};

class Client {
public:
    explicit Client(const std::string& address);
    static bool reachable(const std::string& address);
    ~Client();
    sd_bus* bus() const { return bus_; }

    // A method call; `append` adds the arguments.
    Outcome call(const std::string& path, const char* interface, const char* member,
                 const std::function<void(sd_bus_message*)>& append = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
    Outcome create_user(const std::string& name, const std::string& access, const std::string& auth,
                        const std::string& priv, const std::string& secrets);
    Outcome set_property(const std::string& path, const char* property, char type, const void* value);
    std::string get_string(const std::string& path, const char* interface, const char* property);
    bool get_bool(const std::string& path, const char* property);
    std::vector<std::string> get_strings(const std::string& path, const char* interface, const char* property);
    // The paths GetManagedObjects lists.
    std::vector<std::string> managed_objects();

    // Processes the bus until a recorded signal matches, or the bound passes.
    bool wait_for(const std::function<bool(const Signal&)>& match,
                  std::chrono::milliseconds bound = std::chrono::seconds(5));
    std::vector<Signal>& signals() { return signals_; }

private:
    static int on_signal(sd_bus_message* m, void* self, sd_bus_error*);
    sd_bus* bus_ = nullptr;
    std::vector<Signal> signals_;
};

class ServiceTest : public e2e::AgentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (or starts again) the daemon and waits for its name.
    void start_daemon();
    void stop_daemon();
    std::string address() const;
    Client& client() { return *client_; }
    // What a client running as uid 65534 gets for a call made by `body`.
    std::string as_nobody(const std::function<Outcome(Client&)>& body);

private:
    pid_t bus_pid_ = -1;
    pid_t daemon_pid_ = -1;
    std::optional<Client> client_;
};

}  // namespace service_test
