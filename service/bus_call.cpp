// SPDX-License-Identifier: Apache-2.0
// snmpusers-bus-call: one method call on snmpusersd that can pass a file
// descriptor, for the demo and for a shell without a busctl that can (the
// secrets of CreateUser, SetKeys and CheckPassword travel as an `h`).
//
//   snmpusers-bus-call [--address ADDRESS] PATH INTERFACE METHOD [SIGNATURE [ARG...]]
//
// SIGNATURE holds `s`, `o`, `b` and `h` only; an `h` argument is the number of
// one of this program's open descriptors, passed as it is (a pipe the shell
// opened: `3< <(printf ...)`). The reply's arguments are printed as busctl
// prints them (`o "/org/snmpusers/Users1/user/bob"`, `b true`); an error
// prints its name and text on standard error and exits 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bus.hpp"

namespace {

using namespace snmpusersd;

constexpr const char* service_name = "org.snmpusers.Users1";

int usage() {
    std::fputs("usage: snmpusers-bus-call [--address ADDRESS] PATH INTERFACE METHOD [SIGNATURE [ARG...]]\n"
               "SIGNATURE of s, o, b and h; an h argument is the number of an open file descriptor.\n",
               stderr);
    return 2;
}

int connect(const char* address, Bus& bus) {
    if (address == nullptr) {
        return sd_bus_open_system(bus.out());
    }
    int r = sd_bus_new(bus.out());
    if (r >= 0) {
        r = sd_bus_set_address(bus.get(), address);
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus.get(), 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus.get());
    }
    return r;
}

bool parse_bool(std::string_view text, int& value) {
    if (text == "true" || text == "yes" || text == "1") {
        value = 1;
        return true;
    }
    if (text == "false" || text == "no" || text == "0") {
        value = 0;
        return true;
    }
    return false;
}

// Appends one argument of the given type; the message dups an `h`.
int append(sd_bus_message* m, char type, const char* arg) {
    switch (type) {
        case 's':
        case 'o':
            return sd_bus_message_append_basic(m, type, arg);
        case 'b': {
            int value = 0;
            return parse_bool(arg, value) ? sd_bus_message_append_basic(m, 'b', &value) : -EINVAL;
        }
        case 'h': {
            char* end = nullptr;
            const long fd = std::strtol(arg, &end, 10);
            if (end == arg || *end != '\0' || fd < 0 || fd > 1 << 20) {
                return -EINVAL;
            }
            const int number = static_cast<int>(fd);
            return sd_bus_message_append_basic(m, 'h', &number);
        }
        default:
            return -EINVAL;
    }
}

// Prints the reply's basic arguments as busctl does; other types by their
// signature only.
void print_reply(sd_bus_message* reply) {
    char type = 0;
    const char* contents = nullptr;
    while (sd_bus_message_peek_type(reply, &type, &contents) > 0) {
        if (type == 's' || type == 'o') {
            const char* text = nullptr;
            sd_bus_message_read_basic(reply, type, &text);
            std::printf("%c \"%s\"\n", type, text);
        } else if (type == 'b') {
            int value = 0;
            sd_bus_message_read_basic(reply, 'b', &value);
            std::printf("b %s\n", value ? "true" : "false");
        } else {
            std::printf("%c%s (not shown)\n", type, contents != nullptr ? contents : "");
            sd_bus_message_skip(reply, nullptr);
        }
    }
}

int call(int argc, char** argv) {
    const char* address = nullptr;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
        address = argv[i + 1];
        i += 2;
    } else if (i < argc && std::strncmp(argv[i], "--address=", 10) == 0) {
        address = argv[i] + 10;
        ++i;
    }
    if (argc - i < 3) {
        return usage();
    }
    const char* path = argv[i];
    const char* interface = argv[i + 1];
    const char* method = argv[i + 2];
    const std::string signature = argc - i > 3 ? argv[i + 3] : "";
    const int first_arg = i + 4;
    const int given = argc > first_arg ? argc - first_arg : 0;
    if (static_cast<int>(signature.size()) != given) {
        std::fprintf(stderr, "snmpusers-bus-call: the signature %s takes %zu argument(s)\n", signature.c_str(),
                     signature.size());
        return 2;
    }

    Bus bus;
    int r = connect(address, bus);
    if (r < 0) {
        std::fprintf(stderr, "snmpusers-bus-call: cannot connect to the bus: %s\n", std::strerror(-r));
        return 1;
    }
    Message m;
    r = sd_bus_message_new_method_call(bus.get(), m.out(), service_name, path, interface, method);
    for (size_t k = 0; r >= 0 && k < signature.size(); ++k) {
        r = append(m.get(), signature[k], argv[first_arg + static_cast<int>(k)]);
        if (r < 0) {
            std::fprintf(stderr, "snmpusers-bus-call: argument %zu (%c) refused: %s\n", k + 1, signature[k],
                         argv[first_arg + static_cast<int>(k)]);
            return 2;
        }
    }
    if (r < 0) {
        std::fprintf(stderr, "snmpusers-bus-call: cannot make the call: %s\n", std::strerror(-r));
        return 1;
    }
    BusError error;
    Message reply;
    // A change replies after the agent confirmed it, which may take the
    // library's whole apply: no bus timeout short of that.
    r = sd_bus_call(bus.get(), m.get(), UINT64_MAX, error.get(), reply.out());
    if (r < 0) {
        std::fprintf(stderr, "%s: %s\n", error.is_set() ? error.name() : "snmpusers-bus-call",
                     error.is_set() ? error.message() : std::strerror(-r));
        return 1;
    }
    print_reply(reply.get());
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return call(argc, argv); }
