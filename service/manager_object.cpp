// SPDX-License-Identifier: Apache-2.0
// The root object: org.snmpusers.Users1.Manager (CreateUser, Apply and the
// lists a front end offers), beside the ObjectManager of every user.
#include <string>

#include "errors.hpp"
#include "library_calls.hpp"
#include "secrets.hpp"
#include "service.hpp"

namespace snmpusersd {
namespace {

// Answers property reads on the spot from the Service passed as userdata, and turns method calls
// into queued work. Each method checks the caller first. CreateUser then turns its words into
// codes and duplicates the secrets descriptor; the wait for the secrets happens in the queued job,
// where it can't stall the bus. Handlers return 1 without replying, since the reply goes out when
// the job has finished. add_manager_object ties the table to one Service, which must stay at its
// address while the slots live.
int append_strings(sd_bus_message* reply, const std::vector<std::string>& strings) {
    // A failed append ends the loop and its code is returned with the container left open. An
    // empty list still opens and closes it, so the reply carries an empty array.
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (size_t i = 0; r >= 0 && i < strings.size(); ++i) {
        r = sd_bus_message_append_basic(reply, 's', strings[i].c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// Tells its properties apart by name. The last return serves Pending, so a new list property that
// uses this getter without a branch of its own would report the pending list.
int get_list(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
             sd_bus_error*) {
    const auto& service = *static_cast<Service*>(userdata);
    const std::string name = property;
    if (name == "AllAccess") {
        return append_strings(reply, access_names());
    }
    if (name == "AllAuthenticationProtocols") {
        return append_strings(reply, auth_names());
    }
    if (name == "AllEncryptionProtocols") {
        return append_strings(reply, priv_names());
    }
    return append_strings(reply, service.shown().pending);
}

int get_agent_state(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*) {
    return sd_bus_message_append_basic(reply, 's', static_cast<Service*>(userdata)->shown().agent_state.c_str());
}

// Which of the request's words name nothing the service knows; refused
// before anything is queued.
int refuse_unknown(sd_bus_error* error, const char* what, const char* word) {
    // With access "Foo" the text reads "CreateUser: access Foo is not one of the service's". The
    // negative result goes back through create_user to sd-bus, which sends the error at once.
    return sd_bus_error_setf(error, errors::invalid_argument, "CreateUser: %s %s is not one of the service's",
                             what, word);
}

int create_user(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& service = *static_cast<Service*>(userdata);
    if (!Service::allow_change(call, error)) {
        // The error is already filled in, and sd-bus sends it in preference to the errno.
        return -EPERM;
    }
    const char *name = nullptr, *access = nullptr, *auth = nullptr, *priv = nullptr;
    int fd = -1;
    // The strings and the descriptor still belong to the message after this read.
    int r = sd_bus_message_read(call, "ssssh", &name, &access, &auth, &priv, &fd);
    if (r < 0) {
        return r;
    }
    // Code 0 stands for a word that is not known, so past the three checks the job holds nonzero
    // codes.
    const int access_value = access_code(access);
    const int auth_value = auth_code(auth);
    const int priv_value = priv_code(priv);
    if (access_value == 0) {
        return refuse_unknown(error, "access", access);
    }
    if (auth_value == 0) {
        return refuse_unknown(error, "authentication protocol", auth);
    }
    if (priv_value == 0) {
        return refuse_unknown(error, "encryption protocol", priv);
    }
    // The job gets its own copy of the name, as the pointer is valid no longer than the message.
    std::string user = name;
    auto secrets_fd = duplicate_fd(fd);
    service.submit_change(
        call, "CreateUser",
        [user, access_value, auth_value, priv_value, secrets_fd]() -> ChangeOutcome {
            // Lives on the worker's stack and is wiped on either return, so the c_str() pointers
            // below must not be kept past the call.
            Secrets secrets;
            if (const SecretsRead read = read_secrets(secrets_fd->get(), secrets_bound, false, secrets);
                read != SecretsRead::ok) {
                return {SNMPUSERS_ERROR_INVALID_ARGUMENT, describe(read)};
            }
            // A missing privacy password is passed as a null pointer, not as an empty string.
            return library::create_user(user, secrets.auth.c_str(),
                                        secrets.priv.empty() ? nullptr : secrets.priv.c_str(), access_value,
                                        auth_value, priv_value);
        },
        [user](sd_bus_message* held) { return sd_bus_reply_method_return(held, "o", user_path(user).c_str()); });
    return 1;
}

int apply(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    if (!Service::allow_change(call, error)) {
        return -EPERM;
    }
    static_cast<Service*>(userdata)->submit_apply(call);
    return 1;
}

// Offset 0 makes sd-bus hand the getters the Service itself. The unprivileged flag lets callers
// reach the handlers, where allow_change decides. Properties marked as emitting changes need a
// matching signal in Service::show().
const sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("CreateUser", "ssssh", SD_BUS_PARAM(name) SD_BUS_PARAM(access) SD_BUS_PARAM(auth)
                                 SD_BUS_PARAM(priv) SD_BUS_PARAM(secrets),
                             "o", SD_BUS_PARAM(user), create_user, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Apply", "", "", apply, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AllAccess", "as", get_list, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AllAuthenticationProtocols", "as", get_list, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AllEncryptionProtocols", "as", get_list, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AgentState", "s", get_agent_state, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Pending", "as", get_list, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

}  // namespace

int add_manager_object(Service& service, std::vector<Slot>& slots) {
    // This reference is used before the next emplace_back, which may move the vector's elements
    // and leave it dangling.
    Slot& manager = slots.emplace_back();
    int r = sd_bus_add_object_vtable(service.bus(), manager.out(), root_path, manager_interface, manager_vtable,
                                     &service);
    if (r < 0) {
        return r;
    }
    return sd_bus_add_object_manager(service.bus(), slots.emplace_back().out(), root_path);
}

}  // namespace snmpusersd
