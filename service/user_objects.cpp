// SPDX-License-Identifier: Apache-2.0
// One object per user under /org/snmpusers/Users1/user, served by one
// fallback vtable: the objects are the shown snapshot's users, enumerated
// for the ObjectManager and `busctl tree`. A call on a path that holds no
// user answers UserNameDoesNotExist, and a Set of a writable property is
// queued like every change, so that it too replies once applied.
#include <cstring>
#include <string>

#include "errors.hpp"
#include "library_calls.hpp"
#include "secrets.hpp"
#include "service.hpp"

namespace snmpusersd {
namespace {

// Serves each user from a name decoded out of the object path and looked up in the shown snapshot,
// so nothing is registered or removed as users come and go. A message below the prefix meets
// on_user_subtree first: it refuses unknown users, queues Sets of Access and Enabled, and returns
// 0 to pass the rest on to the vtable. Getters answer at once from the snapshot. Methods check the
// caller, read their arguments and queue a job that holds its own copies, and the reply follows
// when the job is done.
const UserView* user_at(const Service& service, const char* path) {
    const std::string name = Service::name_in_path(path);
    return name.empty() ? nullptr : service.find_user(name);
}

// Tells sd-bus whether the path has an object: 0 for no, 1 for yes.
int find_user(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*) {
    auto* service = static_cast<Service*>(userdata);
    if (user_at(*service, path) == nullptr) {
        return 0;
    }
    *found = service;
    return 1;
}

int enumerate_users(sd_bus*, const char*, void* userdata, char*** nodes, sd_bus_error*) {
    const auto& users = static_cast<Service*>(userdata)->shown().users;
    // The extra zeroed entry ends the list, so with no users the result is a valid empty one. On
    // success sd-bus takes over the array and its strings and frees them with free(), which is why
    // they come from calloc and strdup.
    char** list = static_cast<char**>(std::calloc(users.size() + 1, sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    size_t i = 0;
    for (const auto& [name, user] : users) {
        list[i] = strdup(user_path(name).c_str());
        // i is raised before the cleanup, so the failed entry is covered too. If the third copy
        // fails, i is 3 and the loop frees two strings and one null pointer, which free() ignores.
        if (list[i++] == nullptr) {
            for (size_t j = 0; j < i; ++j) {
                std::free(list[j]);
            }
            std::free(list);
            return -ENOMEM;
        }
    }
    *nodes = list;
    return 1;
}

// Local to this file, like its namesake in manager_object.cpp; a change to one does not reach the
// other.
int append_strings(sd_bus_message* reply, const std::vector<std::string>& strings) {
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (size_t i = 0; r >= 0 && i < strings.size(); ++i) {
        r = sd_bus_message_append_basic(reply, 's', strings[i].c_str());
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int get_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply,
                 void* userdata, sd_bus_error* error) {
    // Looked up on each read, so the value comes from the snapshot shown at that moment.
    const UserView* user = user_at(*static_cast<Service*>(userdata), path);
    if (user == nullptr) {
        return sd_bus_error_set(error, errors::user_name_does_not_exist, "no such user");
    }
    const std::string name = property;
    auto text = [&](const std::string& value) { return sd_bus_message_append_basic(reply, 's', value.c_str()); };
    auto flag = [&](bool value) {
        // For 'b' sd-bus reads a whole int through the pointer, so the address of a bool would not
        // do.
        const int b = value;
        return sd_bus_message_append_basic(reply, 'b', &b);
    };
    if (name == "Name") return text(user->name);
    if (name == "Access") return text(user->access);
    if (name == "AuthenticationProtocol") return text(user->auth);
    if (name == "EncryptionProtocol") return text(user->priv);
    if (name == "Enabled") return flag(user->enabled);
    if (name == "AuthenticationKeySet") return flag(user->auth_key_set);
    if (name == "EncryptionKeySet") return flag(user->priv_key_set);
    if (name == "InForce") return flag(user->in_force);
    // Flags ends up here by having no branch of its own, as would a new property that was not
    // given one.
    return append_strings(reply, user->flags);
}

// Never reached: every Set of the interface is taken by on_user_subtree,
// which queues it. Declared so that introspection shows the writable ones.
int refuse_direct_set(sd_bus*, const char*, const char*, const char*, sd_bus_message*, void*, sd_bus_error* error) {
    return sd_bus_error_set(error, errors::io, "the property is set through the work queue");
}

// Queues a Set of Access or Enabled; 0 to let sd-bus answer any other one.
int queue_set(Service& service, sd_bus_message* call, const std::string& user, sd_bus_error* error) {
    // Reads the interface and property names and leaves the variant with the new value unread
    // until the property is known.
    const char *interface = nullptr, *property = nullptr;
    int r = sd_bus_message_read(call, "ss", &interface, &property);
    if (r < 0 || std::strcmp(interface, user_interface) != 0 ||
        (std::strcmp(property, "Access") != 0 && std::strcmp(property, "Enabled") != 0)) {
        // Puts the read position back to the start, since sd-bus parses the same message itself
        // once 0 is returned.
        sd_bus_message_rewind(call, true);
        return 0;
    }
    // Comes after the name check, so Sets of other properties get sd-bus's own answer whoever the
    // caller is.
    if (!Service::allow_change(call, error)) {
        return -EPERM;
    }
    if (std::strcmp(property, "Access") == 0) {
        const char* access = nullptr;
        // A variant that holds another type than a string fails here, before anything is queued.
        if ((r = sd_bus_message_read(call, "v", "s", &access)) < 0) {
            return r;
        }
        const int value = access_code(access);
        if (value == 0) {
            return sd_bus_error_setf(error, errors::invalid_argument, "Access: %s is not ReadOnly or ReadWrite",
                                     access);
        }
        // No answer function is given, so success sends the empty reply that Set calls for.
        service.submit_change(call, "Access", [user, value] { return ChangeOutcome(library::set_access(user, value)); });
        return 1;
    }
    // An int, because sd-bus writes a whole int for 'b'.
    int enabled = 0;
    if ((r = sd_bus_message_read(call, "v", "b", &enabled)) < 0) {
        return r;
    }
    service.submit_change(call, "Enabled",
                          [user, enabled] { return ChangeOutcome(library::set_enabled(user, enabled != 0)); });
    return 1;
}

// Every message to a path under the users' prefix passes here first.
int on_user_subtree(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& service = *static_cast<Service*>(userdata);
    uint8_t type = 0;
    // Signals and replies are left alone; what follows is for method calls.
    if (sd_bus_message_get_type(call, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) {
        return 0;
    }
    const std::string user = Service::name_in_path(sd_bus_message_get_path(call));
    if (user.empty()) {
        return 0;  // the prefix itself: the folder of the users
    }
    // Checked ahead of the vtable, so the same error answers a call on any interface,
    // introspection and property reads included.
    if (service.find_user(user) == nullptr) {
        return sd_bus_error_setf(error, errors::user_name_does_not_exist, "no such user %s", user.c_str());
    }
    if (sd_bus_message_is_method_call(call, "org.freedesktop.DBus.Properties", "Set")) {
        return queue_set(service, call, user, error);
    }
    return 0;
}

// The handlers use this without testing for an empty name, because on_user_subtree has already
// matched the path to a shown user. An earlier job in the queue may still delete that user before
// this one runs.
std::string user_of(sd_bus_message* call) { return Service::name_in_path(sd_bus_message_get_path(call)); }

int set_keys(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& service = *static_cast<Service*>(userdata);
    if (!Service::allow_change(call, error)) {
        return -EPERM;
    }
    const char *auth = nullptr, *priv = nullptr;
    int fd = -1;
    int r = sd_bus_message_read(call, "ssh", &auth, &priv, &fd);
    if (r < 0) {
        return r;
    }
    const int auth_value = auth_code(auth);
    const int priv_value = priv_code(priv);
    // One word is reported even if both are unknown: with auth "X" and priv "Y" the error names X.
    if (auth_value == 0 || priv_value == 0) {
        return sd_bus_error_setf(error, errors::invalid_argument, "SetKeys: %s is not one of the service's",
                                 auth_value == 0 ? auth : priv);
    }
    // The message owns fd, so the job reads from a duplicate that it keeps open itself.
    auto secrets_fd = duplicate_fd(fd);
    // user is worked out here on the bus thread and stored in the closure, so the worker does not
    // touch the message or the snapshot.
    service.submit_change(call, "SetKeys", [user = user_of(call), auth_value, priv_value, secrets_fd]() -> ChangeOutcome {
        Secrets secrets;
        // Waits up to two seconds for the writer, and jobs behind this one wait as well. On
        // failure the library is not called, and the reason becomes the error text.
        if (const SecretsRead read = read_secrets(secrets_fd->get(), secrets_bound, false, secrets);
            read != SecretsRead::ok) {
            return {SNMPUSERS_ERROR_INVALID_ARGUMENT, describe(read)};
        }
        // The two codes come before the passwords here, unlike in library::create_user. Both are
        // ints, so swapping them would compile without complaint.
        return library::set_keys(user, auth_value, priv_value, secrets.auth.c_str(),
                                 secrets.priv.empty() ? nullptr : secrets.priv.c_str());
    });
    return 1;
}

int delete_user(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    if (!Service::allow_change(call, error)) {
        return -EPERM;
    }
    // The reply is sent after the snapshot without the user has been shown, so InterfacesRemoved
    // goes out ahead of it.
    static_cast<Service*>(userdata)->submit_change(
        call, "Delete", [user = user_of(call)] { return ChangeOutcome(library::erase_user(user)); });
    return 1;
}

// Changes nothing, but reads a secret and the users file: it runs on the
// worker like the changes, with no apply and no rebuild.
int check_password(sd_bus_message* call, void* userdata, sd_bus_error* error) {
    auto& service = *static_cast<Service*>(userdata);
    if (!Service::allow_change(call, error)) {
        return -EPERM;
    }
    int fd = -1;
    int r = sd_bus_message_read(call, "h", &fd);
    if (r < 0) {
        return r;
    }
    auto secret_fd = duplicate_fd(fd);
    // submit() knows nothing of the call, unlike submit_change, so the message has to be kept
    // alive here for the reply.
    Message held = Message::share(call);
    service.submit(
        [user = user_of(call), secret_fd] {
            JobResult result;
            Secrets secret;
            // With one_only set, a second password makes the input malformed; a single trailing
            // newline is accepted.
            if (const SecretsRead read = read_secrets(secret_fd->get(), secrets_bound, true, secret);
                read != SecretsRead::ok) {
                result.error_name = errors::invalid_argument;
                result.error_text = std::string("CheckPassword: ") + describe(read);
                return result;
            }
            SNMPUsersError code = SNMPUSERS_ERROR_NONE;
            // A negative result is a failure described by code, 1 is a match, and other values are
            // reported as no match.
            const int matches = library::check_password(user, secret.auth.c_str(), &code);
            if (matches < 0) {
                result.error_name = errors::name_of(code);
                result.error_text = errors::text_of("CheckPassword", code);
            }
            // Also runs after a failure, where it stores false; the error name set above keeps
            // that from being sent as an answer.
            result.answer = matches == 1;
            return result;
        },
        [held](JobResult& result) {
            // No snapshot is looked for, as the job takes none.
            if (result.error_name != nullptr) {
                sd_bus_reply_method_errorf(held.get(), result.error_name, "%s", result.error_text.c_str());
            } else {
                // The cast matches what sd-bus takes from the argument list for "b", an int.
                sd_bus_reply_method_return(held.get(), "b", static_cast<int>(result.answer));
            }
        });
    return 1;
}

constexpr uint64_t changes = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// Name is constant because it is part of the object's path; a different name is a different
// object. The other properties rely on Service::show() for their change signals. The signatures
// must agree with what get_property appends, and the unprivileged flag leaves the decision on
// callers to allow_change.
const sd_bus_vtable user_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Name", "s", get_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Access", "s", get_property, refuse_direct_set, 0,
                             changes | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AuthenticationProtocol", "s", get_property, 0, changes),
    SD_BUS_PROPERTY("EncryptionProtocol", "s", get_property, 0, changes),
    SD_BUS_WRITABLE_PROPERTY("Enabled", "b", get_property, refuse_direct_set, 0,
                             changes | SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("AuthenticationKeySet", "b", get_property, 0, changes),
    SD_BUS_PROPERTY("EncryptionKeySet", "b", get_property, 0, changes),
    SD_BUS_PROPERTY("InForce", "b", get_property, 0, changes),
    SD_BUS_PROPERTY("Flags", "as", get_property, 0, changes),
    SD_BUS_METHOD_WITH_NAMES("SetKeys", "ssh", SD_BUS_PARAM(auth) SD_BUS_PARAM(priv) SD_BUS_PARAM(secrets), "",
                             , set_keys, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("CheckPassword", "h", SD_BUS_PARAM(secret), "b", SD_BUS_PARAM(matches),
                             check_password, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Delete", "", "", delete_user, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// Every registration gets a slot of its own, which keeps it in force, and the first failure ends
// the sequence with its code.
int add_user_objects(Service& service, std::vector<Slot>& slots) {
    sd_bus* bus = service.bus();
    // Catches the messages ahead of the vtable at the same prefix. Without it a Set would reach
    // refuse_direct_set and fail.
    int r = sd_bus_add_fallback(bus, slots.emplace_back().out(), users_prefix, on_user_subtree, &service);
    if (r >= 0) {
        r = sd_bus_add_fallback_vtable(bus, slots.emplace_back().out(), users_prefix, user_interface, user_vtable,
                                       find_user, &service);
    }
    if (r >= 0) {
        // A fallback matches paths but can't list them, so without the enumerator the users would
        // be missing from GetManagedObjects and from introspection of the prefix.
        r = sd_bus_add_node_enumerator(bus, slots.emplace_back().out(), users_prefix, enumerate_users, &service);
    }
    return r;
}

}  // namespace snmpusersd
