// SPDX-License-Identifier: Apache-2.0
#include "service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errors.hpp"
#include "library_calls.hpp"

namespace snmpusersd {

// Carries a change from a bus call to the worker and its result back to the bus. submit_change
// queues two steps: the worker runs the change, applies it and takes a snapshot, then the bus
// thread shows the snapshot and replies. The queue's descriptor wakes the event loop, and
// on_finished runs the waiting second steps. shown_ belongs to the bus thread and agent_silent_ to
// the worker, while the atomic refresh_waiting_ is used by both.
OwnedFd::~OwnedFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Shared ownership lets a job capture the descriptor, as std::function needs a copyable closure
// and OwnedFd can't be copied. The copy gets number 3 or higher, clear of the standard streams,
// and is closed on exec.
std::shared_ptr<OwnedFd> duplicate_fd(int fd) {
    return std::make_shared<OwnedFd>(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

Service::Service(sd_event* event, Bus bus, Snapshot initial)
    : event_(event), bus_(std::move(bus)), shown_(std::move(initial)) {}

// The name is requested last, so a client that sees it appear finds the objects in place and
// finished jobs being handled. A failed step skips the rest and its code is returned.
int Service::publish() {
    int r = add_manager_object(*this, slots_);
    if (r >= 0) {
        r = add_user_objects(*this, slots_);
    }
    if (r >= 0) {
        r = sd_event_add_io(event_, finished_source_.out(), queue_.finished_fd(), EPOLLIN, &Service::on_finished,
                            this);
    }
    if (r >= 0) {
        r = sd_bus_request_name(bus_.get(), bus_name, 0);
    }
    return r;
}

int Service::on_finished(sd_event_source*, int, uint32_t, void* self) {
    static_cast<Service*>(self)->queue_.run_finished();
    // A negative value here would make sd-event disable the source, and later results would wait
    // forever.
    return 0;
}

// The pointer leads into shown_ and is good until the next show(); a job must capture the name
// instead.
const UserView* Service::find_user(const std::string& name) const {
    const auto it = shown_.users.find(name);
    return it == shown_.users.end() ? nullptr : &it->second;
}

std::string Service::name_in_path(const char* path) {
    char* name = nullptr;
    // The decoded name is allocated by sd-bus, hence the copy and the free below.
    if (path == nullptr || sd_bus_path_decode(path, users_prefix, &name) <= 0 || name == nullptr) {
        return "";
    }
    std::string result(name);
    std::free(name);
    return result;
}

bool Service::allow_change(sd_bus_message* call, sd_bus_error* error) {
    if (sender_uid(call) == 0) {
        return true;
    }
    sd_bus_error_set(error, errors::not_allowed, "only root may change the SNMP users");
    return false;
}

JobResult Service::apply_and_snapshot(const char* operation, ChangeOutcome change) {
    JobResult result;
    SNMPUsersError error = change.code;
    // A change that failed is not applied, and agent_silent_ keeps the finding of the last apply.
    if (error == SNMPUSERS_ERROR_NONE) {
        error = library::apply();
        agent_silent_ = error == SNMPUSERS_ERROR_AGENT_NOT_RUNNING;
    }
    if (error != SNMPUSERS_ERROR_NONE) {
        result.error_name = errors::name_of(error);
        result.error_text = change.detail != nullptr ? std::string(operation) + ": " + change.detail
                                                     : errors::text_of(operation, error);
    }
    SNMPUsersError list_error = SNMPUSERS_ERROR_NONE;
    // Taken after a failure too, so the bus shows what the files hold now.
    result.snapshot = take_snapshot(agent_silent_, &list_error);
    return result;
}

void Service::submit_change(sd_bus_message* call, const char* operation, Change change,
                            std::function<int(sd_bus_message*)> answer) {
    // Keeps the call alive after its handler returns, until the reply is sent. operation is kept
    // as a bare pointer, so it must be a string literal or live as long.
    Message held = Message::share(call);
    queue_.push(
        [this, operation, change = std::move(change)] { return apply_and_snapshot(operation, change()); },
        [this, held, answer = std::move(answer)](JobResult& result) {
            // Shown before the reply, so a client that reads a property once answered gets the new
            // value.
            if (result.snapshot) {
                show(std::move(*result.snapshot));
            }
            if (result.error_name != nullptr) {
                // The "%s" keeps percent signs in the text from being read as a format.
                sd_bus_reply_method_errorf(held.get(), result.error_name, "%s", result.error_text.c_str());
            } else if (answer) {
                answer(held.get());
            } else {
                sd_bus_reply_method_return(held.get(), "");
            }
        });
}

void Service::submit_apply(sd_bus_message* call) {
    submit_change(call, "Apply", [] { return ChangeOutcome(SNMPUSERS_ERROR_NONE); });
}

// Requests made while a rebuild waits are merged: three calls before the worker starts it queue
// one job.
void Service::request_refresh() {
    if (refresh_waiting_.exchange(true)) {
        return;
    }
    queue_.push(
        [this] {
            refresh_waiting_ = false;  // a change from now on needs another rebuild
            JobResult result;
            SNMPUsersError error = SNMPUSERS_ERROR_NONE;
            result.snapshot = take_snapshot(agent_silent_, &error);
            return result;
        },
        [this](JobResult& result) {
            if (result.snapshot) {
                show(std::move(*result.snapshot));
            }
        });
}

void Service::show(Snapshot next) {
    // The new state goes in before any signal, because sd-bus fills InterfacesAdded and
    // PropertiesChanged by calling the getters, which read shown_.
    Snapshot before = std::exchange(shown_, std::move(next));
    sd_bus* bus = bus_.get();
    for (const auto& [name, user] : before.users) {
        if (shown_.users.count(name) == 0) {
            sd_bus_emit_interfaces_removed(bus, user_path(name).c_str(), user_interface, nullptr);
        }
    }
    for (const auto& [name, user] : shown_.users) {
        const auto old = before.users.find(name);
        if (old == before.users.end()) {
            sd_bus_emit_interfaces_added(bus, user_path(name).c_str(), user_interface, nullptr);
            continue;
        }
        std::vector<const char*> changed = changed_properties(old->second, user);
        if (!changed.empty()) {
            // sd-bus takes a list of names that ends with a null pointer.
            changed.push_back(nullptr);
            sd_bus_emit_properties_changed_strv(bus, user_path(name).c_str(), user_interface,
                                                const_cast<char**>(changed.data()));
        }
    }
    std::vector<const char*> changed;
    if (before.pending != shown_.pending) {
        changed.push_back("Pending");
    }
    if (before.agent_state != shown_.agent_state) {
        changed.push_back("AgentState");
    }
    if (!changed.empty()) {
        changed.push_back(nullptr);
        sd_bus_emit_properties_changed_strv(bus, root_path, manager_interface, const_cast<char**>(changed.data()));
    }
}

}  // namespace snmpusersd
