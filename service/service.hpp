// SPDX-License-Identifier: Apache-2.0
// snmpusersd's state on the bus thread: what it shows (the last Snapshot),
// the work queue its changes run in, and the signals that tell the bus what
// changed. The manager and user vtables (manager_object.cpp,
// user_objects.cpp) answer from here.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bus.hpp"
#include "snmpusers.h"
#include "users_model.hpp"
#include "work_queue.hpp"

namespace snmpusersd {

inline constexpr const char* bus_name = "org.snmpusers.Users1";
inline constexpr const char* manager_interface = "org.snmpusers.Users1.Manager";
inline constexpr const char* user_interface = "org.snmpusers.Users1.User";

// How long a caller has to write the secrets and close its end.
inline constexpr std::chrono::milliseconds secrets_bound{2000};

// A descriptor the service owns, closed once.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd();
    int get() const { return fd_; }

private:
    int fd_;
};
// A copy of the descriptor a message carries (the message keeps its own).
std::shared_ptr<OwnedFd> duplicate_fd(int fd);

// What a change on the worker gives: the library's code, and for a refusal
// of the service's own (the secrets) a text of its own.
struct ChangeOutcome {
    ChangeOutcome(SNMPUsersError error) : code(error) {}  // NOLINT: a plain code is the usual outcome
    ChangeOutcome(SNMPUsersError error, const char* why) : code(error), detail(why) {}
    SNMPUsersError code;
    const char* detail = nullptr;  // static text; never any of the input
};

class Service {
public:
    Service(sd_event* event, Bus bus, Snapshot initial);
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Puts the objects on the bus and takes the bus name.
    int publish();

    sd_bus* bus() const { return bus_.get(); }
    const Snapshot& shown() const { return shown_; }
    const UserView* find_user(const std::string& name) const;
    // The user a path under users_prefix names; empty when it names none.
    static std::string name_in_path(const char* path);

    // A change: `change` runs on the worker, then the apply; the reply is
    // sent after the objects show the result. `answer` writes a successful
    // reply (null: an empty one).
    using Change = std::function<ChangeOutcome()>;
    void submit_change(sd_bus_message* call, const char* operation, Change change,
                       std::function<int(sd_bus_message*)> answer = nullptr);
    // Apply() alone: the apply without a change before it.
    void submit_apply(sd_bus_message* call);
    // Any job; `finish` gets the result on the bus thread.
    void submit(WorkQueue::Work work, WorkQueue::Finish finish) { queue_.push(std::move(work), std::move(finish)); }
    // Asks for a rebuild from the files (after a change made elsewhere).
    void request_refresh();

    // Shows a new snapshot: InterfacesAdded, InterfacesRemoved and
    // PropertiesChanged for what differs from the last one.
    void show(Snapshot next);

    // True when the caller may change anything; otherwise answers NotAllowed.
    static bool allow_change(sd_bus_message* call, sd_bus_error* error);

private:
    static int on_finished(sd_event_source*, int, uint32_t, void* self);
    JobResult apply_and_snapshot(const char* operation, ChangeOutcome change);

    sd_event* event_;
    Bus bus_;
    Snapshot shown_;
    std::vector<Slot> slots_;
    EventSource finished_source_;
    // Touched by the worker only: the last apply found the agent silent.
    bool agent_silent_ = false;
    // A rebuild is queued and has not started yet.
    std::atomic<bool> refresh_waiting_{false};
    WorkQueue queue_;  // last: its worker stops before the rest goes
};

// The vtables, registered by Service::publish().
int add_manager_object(Service& service, std::vector<Slot>& slots);
int add_user_objects(Service& service, std::vector<Slot>& slots);

}  // namespace snmpusersd
