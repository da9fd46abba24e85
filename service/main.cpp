// SPDX-License-Identifier: Apache-2.0
// snmpusersd: the controller's SNMPv3 users on D-Bus, over libsnmpusers.
//
//   snmpusersd [--address ADDRESS]   a private bus (tests, the demo); the system bus by default
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "errors.hpp"
#include "file_watcher.hpp"
#include "service.hpp"

namespace {

using namespace snmpusersd;

// A rebuild within a second of a change made elsewhere: the events of one
// change (several files replaced one after another) settle first.
constexpr std::chrono::milliseconds settle_time{200};

struct Options {
    std::string address;  // empty: the system bus
};

int usage(FILE* to) {
    std::fputs("usage: snmpusersd [--address ADDRESS]\n"
               "Serves the SNMPv3 users as org.snmpusers.Users1 on the system bus, or on the bus at ADDRESS.\n",
               to);
    return to == stdout ? 0 : 2;
}

int fail(const char* what, int r) {
    std::fprintf(stderr, "snmpusersd: %s: %s\n", what, std::strerror(-r));
    return 1;
}

int connect(const Options& options, Bus& bus) {
    if (options.address.empty()) {
        return sd_bus_open_system(bus.out());
    }
    int r = sd_bus_new(bus.out());
    if (r >= 0) {
        r = sd_bus_set_address(bus.get(), options.address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus.get(), 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus.get());
    }
    return r;
}

int serve(const Options& options) {
    // The loop takes the signals it stops on; the worker thread, made
    // later, inherits the mask and never sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Event event;
    int r = sd_event_new(event.out());
    if (r < 0) {
        return fail("sd_event_new", r);
    }
    sd_event_add_signal(event.get(), nullptr, SIGTERM, nullptr, nullptr);
    sd_event_add_signal(event.get(), nullptr, SIGINT, nullptr, nullptr);

    Bus bus;
    if ((r = connect(options, bus)) < 0) {
        return fail(options.address.empty() ? "cannot connect to the system bus" : "cannot connect to the bus", r);
    }
    if ((r = sd_bus_attach_event(bus.get(), event.get(), SD_EVENT_PRIORITY_NORMAL)) < 0) {
        return fail("sd_bus_attach_event", r);
    }
    sd_bus_set_exit_on_disconnect(bus.get(), 1);

    // Every object from the files before the name is taken: a client never
    // sees the service without its users.
    SNMPUsersError error = SNMPUSERS_ERROR_NONE;
    auto initial = take_snapshot(false, &error);
    if (!initial) {
        std::fprintf(stderr, "snmpusersd: cannot list the users: %s\n", SNMPUsersErrorText(error));
        return 1;
    }
    Service service(event.get(), bus, std::move(*initial));
    FileWatcher watcher(event.get(), settle_time, [&service] { service.request_refresh(); });
    if ((r = service.publish()) < 0) {
        return fail("cannot publish org.snmpusers.Users1", r);
    }
    if ((r = sd_event_loop(event.get())) < 0) {
        return fail("sd_event_loop", r);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // It holds passwords in memory: no core dump, no ptrace by others.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    errors::route_library_lines();
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--address" && i + 1 < argc) {
            options.address = argv[++i];
        } else if (arg.rfind("--address=", 0) == 0) {
            options.address = arg.substr(std::strlen("--address="));
        } else if (arg == "--help" || arg == "-h") {
            return usage(stdout);
        } else if (arg == "--version") {
            std::printf("snmpusersd %s\n", SNMPUsersVersion());
            return 0;
        } else {
            return usage(stderr);
        }
    }
    try {
        return serve(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "snmpusersd: %s\n", e.what());
        return 1;
    }
}
