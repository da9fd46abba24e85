// SPDX-License-Identifier: Apache-2.0
// Every operation that must hold the library's lock holds it for as long as
// it works: probed from a second open of the lock file with a non-blocking
// flock, at every file-system call it makes on the files the lock guards (the
// injector's hook runs inside the operation), and from the init script, which
// runs while the operation waits for it. A probe that takes the lock has found
// the operation working without it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "controller.hpp"
#include "snmpusers.h"

using namespace controller;

namespace {

constexpr const char* lock_path = "/run/snmpusers.lock";
constexpr const char* probes_file = "/tmp/script.probes";

// An init script that tries the lock itself ("held ACTION" or "free ACTION"),
// then behaves as a stopped agent's script does.
void write_probing_script() {
    harness::write_file(init_script,
                        "#!/bin/sh\n"
                        "if [ -e /run/snmpusers.lock ] && ! flock -n -x /run/snmpusers.lock true; then\n"
                        "  echo \"held $1\" >> /tmp/script.probes\n"
                        "else\n"
                        "  echo \"free $1\" >> /tmp/script.probes\n"
                        "fi\n"
                        "[ \"$1\" = status ] && exit 3\n"
                        "exit 0\n",
                        0755);
}

// Whether another open file description could take the lock now.
bool lock_is_free() {
    int fd = ::open(lock_path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return true;  // never made: nobody holds it
    }
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// The files the lock guards: the users file, the store, the settings, the
// backups, their temporary and scratch files. (The library's own settings
// file is only read, which takes no lock.)
bool on_controller_files(const std::string& path) {
    for (const char* guarded : {"/conf/snmp_users.conf", "/conf/snmp/", "/conf/snmpcfg.conf", "/conf/.#snmp_users.conf.",
                                "/conf/.#snmpcfg.conf.", "/var/tmp/", "/var/.#snmp_users.conf.tmp."}) {
        if (path.rfind(guarded, 0) == 0) {
            return true;
        }
    }
    return false;
}

struct Probes {
    long held = 0;
    std::vector<std::string> free;  // where the lock was found free
};

// Runs the call with the injector's hook probing the lock after each of its
// calls on the controller's files.
void probe_file_calls(const std::function<int()>& call, Probes& probes) {
    faults::after_each_call([&] {
        const faults::Call& c = faults::call_records().back();
        if (!on_controller_files(c.path)) {
            return;
        }
        if (lock_is_free()) {
            probes.free.push_back(c.name + "(" + c.path + ")");
        } else {
            ++probes.held;
        }
    });
    harness::capture([&] {
        faults::start();
        call();
        faults::stop();
    });
    faults::after_each_call({});
}

// The script's own probes; waits for `action` when the script runs in the
// background (the restart).
void read_script_probes(Probes& probes, const char* background_action) {
    for (int i = 0; background_action != nullptr && i < 1000; ++i) {
        auto text = harness::read_file(probes_file).value_or("");
        if (text.find(std::string(" ") + background_action + "\n") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& line : harness::lines_of(harness::read_file(probes_file).value_or(""))) {
        if (line.rfind("held ", 0) == 0) {
            ++probes.held;
        } else {
            probes.free.push_back("the script's " + line.substr(5));
        }
    }
}

class LockCoverage : public harness::SandboxTest {
protected:
    static void SetUpTestSuite() { mount_file_systems(); }
};

TEST_F(LockCoverage, EveryOperationHoldsTheLockWhileItWorks) {
    struct Case {
        std::string name;
        std::function<int()> call;
        const char* background_action = nullptr;
    };
    std::vector<Case> cases;
    for (const auto& op : swept_operations()) {
        cases.push_back({op.name, op.call, op.name == "TavrinSNMPRestart" ? "restart" : nullptr});
    }
    cases.push_back({"SNMPDelUser", [] { return SNMPDelUser("alice"); }});
    cases.push_back({"start_snmp", start_snmp});
    cases.push_back({"stop_snmp", stop_snmp});
    cases.push_back({"reload_snmp", reload_snmp});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness::fresh_root();
        write_realistic_files();
        write_probing_script();
        Probes probes;
        probe_file_calls(c.call, probes);
        read_script_probes(probes, c.background_action);
        EXPECT_GT(probes.held, 0) << "no probe inside the operation";
        EXPECT_EQ(probes.free, std::vector<std::string>{}) << "the lock was free there";
        // The restart's waiter holds the lock until the script ends.
        for (int i = 0; i < 1000 && !lock_is_free(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

}  // namespace
