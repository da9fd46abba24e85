// SPDX-License-Identifier: Apache-2.0
// Driving the agent's init script.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "harness.hpp"
#include "snmpusers.h"

using namespace harness;

namespace {

constexpr const char* script = "/etc/init.d/netsnmp";
// The scripts in this file write to this path by its literal name, so a change here has to be made
// in their text too.
constexpr const char* record = "/tmp/script.record";

// An init script that records when it starts and ends; the restart is slow.
const std::string recording_script =
    "#!/bin/sh\n"
    "echo \"begin $1\" >> /tmp/script.record\n"
    "[ \"$1\" = restart ] && sleep 2\n"
    "[ \"$1\" = stop ] && exit 3\n"
    "echo \"end $1\" >> /tmp/script.record\n";

class Service : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Written after the base SetUp, which has to prepare the sandbox first. This is the
        // default script; tests that need other behaviour write their own over it.
        write_file(script, recording_script, 0755);
    }
};

TEST_F(Service, EachOperationRunsTheScriptOnceAndWaitsForIt) {
    struct Case {
        int (*call)();
        const char* action;
    };
    const Case cases[] = {{start_snmp, "start"}, {reload_snmp, "reload"}};
    for (const auto& c : cases) {
        // The script appends, so lines left from the previous row would look like a second run.
        std::filesystem::remove(record);
        auto out = capture([&] { EXPECT_EQ(c.call(), 0); });
        EXPECT_EQ(out.out, "");
        // Read as soon as the call returns. The end line proves that the call waited for the
        // script, and a single begin and end pair proves that it ran once.
        EXPECT_EQ(read_file(record), std::string("begin ") + c.action + "\nend " + c.action + "\n");
    }
}

TEST_F(Service, TheResultIsTheScriptsOutcomeWithOneLineForAFailure) {
    struct Case {
        const char* what;
        std::string script;  // empty: no script at all
        // What the script is to exit with, passed through a file. Rows whose script does not read
        // the file still fill it in.
        const char* exit_with;
        int (*call)();
        int result;
        std::string out;
    };
    // The library gives the script no environment of the caller's: the exit
    // status comes from a file. What it prints is the failure line's end.
    const std::string exits =
        "#!/bin/sh\necho starting\ncode=$(cat /tmp/exit_with)\necho \"done with $code\" >&2\nexit $code\n";
    // A failure line carries the last non-blank line the script printed, from either stream. In
    // the second row the script prints "starting" and then "done with 1" on stderr, and only the
    // latter is shown. In the row with seq, over half a megabyte comes first and blank lines come
    // last, yet "the end" is found. Without a script, the exit status 2 and the message are those
    // of /bin/sh, which was asked to run it.
    const Case cases[] = {
        {"start exits 0", exits, "0", start_snmp, 0, ""},
        {"start exits 1", exits, "1", start_snmp, -1,
         "start_snmp: /etc/init.d/netsnmp start exited 1: done with 1\n"},
        {"reload of a stopped agent (LSB 7)", exits, "7", reload_snmp, -1,
         "reload_snmp: /etc/init.d/netsnmp reload exited 7: done with 7\n"},
        {"silent failure", "#!/bin/sh\nexit 1\n", "0", stop_snmp, -1,
         "stop_snmp: /etc/init.d/netsnmp stop exited 1\n"},
        {"output past what is kept", "#!/bin/sh\nseq 100000\nprintf 'the end\\n\\n'\nexit 1\n", "0", start_snmp,
         -1, "start_snmp: /etc/init.d/netsnmp start exited 1: the end\n"},
        {"stop exits 0", exits, "0", stop_snmp, 0, ""},
        {"killed", "#!/bin/sh\nkill -9 $$\n", "0", stop_snmp, -1,
         "stop_snmp: /etc/init.d/netsnmp stop was killed by signal 9\n"},
        {"no script", "", "0", reload_snmp, -1,
         "reload_snmp: /etc/init.d/netsnmp reload exited 2: /bin/sh: 0: cannot open /etc/init.d/netsnmp: No such file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed for each row, so that the row with an empty script really runs without one.
        std::filesystem::remove(script);
        if (!c.script.empty()) {
            write_file(script, c.script, 0755);
        }
        write_file("/tmp/exit_with", c.exit_with);
        auto out = capture([&] { EXPECT_EQ(c.call(), c.result); });
        // The scripts that exit 0 print lines too, and those must not appear: success is silent.
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(out.err, "") << "the script's own output is the library's to show";
        // Checked after successes as well. The row "stop exits 0" follows several failures, so the
        // last error has to be reset by a call that succeeds.
        EXPECT_EQ(SNMPUsersLastError(), c.result == 0 ? SNMPUSERS_ERROR_NONE : SNMPUSERS_ERROR_AGENT);
    }
}

TEST_F(Service, StatusGivesTheScriptsLsbCodeAndTakesNoLock) {
    // Any action other than status exits 9, which no row expects, so a wrong argument to the
    // script would be noticed.
    write_file(script, "#!/bin/sh\n[ \"$1\" = status ] || exit 9\necho status\nexit $(cat /tmp/exit_with)\n", 0755);
    struct Case {
        const char* code;
        int result;
        SNMPUsersError error;
    };
    // Codes 1 and 3 are answers about the agent and leave no error. Code 4 is returned in the same
    // way but also sets the agent error.
    const Case cases[] = {{"0", 0, SNMPUSERS_ERROR_NONE},
                          {"1", 1, SNMPUSERS_ERROR_NONE},
                          {"3", 3, SNMPUSERS_ERROR_NONE},
                          {"4", 4, SNMPUSERS_ERROR_AGENT}};
    // A change that holds the lock does not hold the status up.
    int lock = open("/run/snmpusers.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    pid_t holder = fork();
    if (holder == 0) {
        // The lock belongs to the open file description, which fork shares with the parent, so it
        // is released only once the holder has ended and the parent has closed its descriptor too.
        flock(lock, LOCK_EX);
        pause();
        _exit(0);
    }
    // Gives the child time to take the lock before the first status call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        write_file("/tmp/exit_with", c.code);
        // The holder sleeps until it is killed below, so a status call that waited for the lock
        // would hang here.
        auto out = capture([&] { EXPECT_EQ(status_snmp(), c.result); });
        EXPECT_EQ(out.out, "");
        EXPECT_EQ(SNMPUsersLastError(), c.error);
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(lock);
}

TEST_F(Service, RestartReturnsBeforeTheRestartEnds) {
    auto started = std::chrono::steady_clock::now();
    auto out = capture([] { EXPECT_EQ(TavrinSNMPRestart(), 0); });
    // The script's restart sleeps for 2 s, so a call that waited for it could not return in less.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(out.out, "SNMP RESTART!\n");
    // A second proof that does not rest on the clock: the script has not yet written its last
    // line.
    EXPECT_EQ(read_file(record).value_or("").find("end restart"), std::string::npos);
    // Waits up to 100 times 100 ms, or 10 s, for the restart to finish in the background, so the
    // record is complete before it is compared.
    for (int i = 0; i < 100 && read_file(record).value_or("").find("end restart") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(read_file(record), "begin restart\nend restart\n");
}

TEST_F(Service, WithoutAShellTheExecFailureLineAppearsOnce) {
    // /bin is a link into /usr in the sandbox; an empty folder takes its place.
    ASSERT_EQ(unlink("/bin"), 0);
    // With an empty /bin there is no /bin/sh, so running the script fails at the exec and not
    // inside a shell.
    ASSERT_EQ(mkdir("/bin", 0755), 0);
    struct Case {
        int (*call)();
        const char* line;
    };
    // The wording differs from one call to the next, down to the space in start's line, and is
    // compared byte for byte.
    const Case cases[] = {
        {start_snmp, "start _snmpd:execv failed for snmpd\n"},
        {stop_snmp, "stop_snmpd:execv failed for snmpd\n"},
        {reload_snmp, "reload_snmpd:execv failed for snmpd\n"},
        {status_snmp, "status_snmpd:execv failed for snmpd\n"},
    };
    for (const auto& c : cases) {
        auto out = capture([&] {
            std::printf("pending ");  // a caller's unflushed output is written once
            EXPECT_EQ(c.call(), -1);
        });
        // If the child flushed its copy of the caller's buffer, "pending " would be here twice.
        EXPECT_EQ(out.out, std::string("pending ") + c.line);
        EXPECT_EQ(SNMPUsersLastError(), SNMPUSERS_ERROR_AGENT);
    }
    EXPECT_FALSE(exists(record));
    // The link is put back so that /bin/sh exists again; rmdir works only because nothing was put
    // in the folder.
    rmdir("/bin");
    ASSERT_EQ(symlink("usr/bin", "/bin"), 0);
}

TEST_F(Service, AnUnrelatedChildOfTheCallerIsNotReaped) {
    pid_t other = fork();
    if (other == 0) {
        // An exit status of 7 that the library has no use for, so it can be recognised at the end.
        _exit(7);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it end first
    // A library that waited for any child, rather than for its own, would collect the one that has
    // already ended.
    EXPECT_EQ(start_snmp(), 0);
    EXPECT_EQ(reload_snmp(), 0);
    int status = 0;
    // Returns the pid only if the child is still waiting to be collected. Had it been reaped
    // already, waitpid would return -1.
    EXPECT_EQ(waitpid(other, &status, WNOHANG), other) << "still ours to reap";
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(Service, TheScriptGetsDefaultSignalsAFixedEnvironmentAndNoDescriptorButItsStandardOnes) {
    write_file(script,
               "#!/bin/sh\n"
               "grep -E '^(SigBlk|SigIgn)' /proc/self/status > /tmp/script.signals\n"
               "env | grep -v '^PWD=' | sort > /tmp/script.env\n"
               "ls /proc/self/fd | tr '\\n' ' ' > /tmp/script.fds\n",
               0755);
    sigset_t blocked, old;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    // Blocked and ignored signals both survive an exec, so the script would inherit SIGTERM
    // blocked and SIGHUP ignored unless the library resets them.
    sigprocmask(SIG_BLOCK, &blocked, &old);
    auto old_handler = signal(SIGHUP, SIG_IGN);
    setenv("CALLER_SETTING", "inherited", 1);
    // Descriptors of the caller's that are not close-on-exec.
    const int leaked[] = {open("/dev/null", O_RDONLY), memfd_create("caller", 0)};
    EXPECT_EQ(start_snmp(), 0);
    // The caller's descriptors, environment and signal settings are put back before the checks, so
    // a failed one does not leave them changed.
    for (int fd : leaked) {
        close(fd);
    }
    unsetenv("CALLER_SETTING");
    signal(SIGHUP, old_handler);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // The standard signals (1..31): none blocked, none ignored.
    unsigned long long blocked_mask = ~0ull, ignored_mask = ~0ull;
    // Both masks start as all ones. If the file is missing or does not parse, they stay that way
    // and the checks below fail.
    std::sscanf(read_file("/tmp/script.signals").value_or("").c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx",
                &blocked_mask, &ignored_mask);
    // Signal n is bit n-1, so the constant covers signals 1 to 31. An inherited SIGTERM (15) would
    // show here as 0x4000, and an inherited SIGHUP (1) as 0x1 in the other mask.
    EXPECT_EQ(blocked_mask & 0x7fffffffull, 0u);
    EXPECT_EQ(ignored_mask & 0x7fffffffull, 0u);
    // The script drops PWD, which the shell may set itself, and sorts the rest. CALLER_SETTING
    // would show up as one more line.
    EXPECT_EQ(read_file("/tmp/script.env"), "LANG=C\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n");
    // ls's own listing of the directory is the 3.
    EXPECT_EQ(read_file("/tmp/script.fds"), "0 1 2 3 ");
}

// A SIGCHLD handler that reaps every child it can, as many daemons have.
std::atomic<int> sigchld_seen{0};
void reap_everything(int) {
    ++sigchld_seen;
    // Loops because one SIGCHLD can stand for several children that ended close together.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(Service, TheCallersSigchldDispositionDoesNotChangeAResult) {
    write_file(script,
               "#!/bin/sh\n"
               "echo \"$1\" >> /tmp/script.record\n"
               "[ \"$1\" = status ] && exit 3\n"
               "[ \"$1\" = stop ] && exit 1\n"
               "exit 0\n",
               0755);
    struct Disposition {
        const char* what;
        void (*handler)(int);
        int flags;
    };
    // When SIGCHLD is ignored or SA_NOCLDWAIT is set, the kernel discards a child's exit status
    // and a plain waitpid finds no child. The third row's handler can take the status before the
    // library asks for it.
    const Disposition dispositions[] = {{"ignored", SIG_IGN, 0},
                                        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
                                        {"a handler that reaps with waitpid(-1)", reap_everything, SA_RESTART}};
    for (const auto& d : dispositions) {
        SCOPED_TRACE(d.what);
        std::filesystem::remove(record);
        struct sigaction wanted {}, old {};
        wanted.sa_handler = d.handler;
        wanted.sa_flags = d.flags;
        // Installed before the library is called and taken off at the end of each row, so the rows
        // do not affect each other.
        sigaction(SIGCHLD, &wanted, &old);
        sigchld_seen = 0;
        auto out = capture([] {
            EXPECT_EQ(start_snmp(), 0);
            EXPECT_EQ(reload_snmp(), 0);
            // The 3 here and the -1 after it can only be right if the script's exit status really
            // reached the library.
            EXPECT_EQ(status_snmp(), 3);
            EXPECT_EQ(stop_snmp(), -1);
            EXPECT_EQ(TavrinSNMPRestart(), 0);
        });
        EXPECT_EQ(out.out, "stop_snmp: /etc/init.d/netsnmp stop exited 1\nSNMP RESTART!\n");
        // The restart goes on after its call returns, so its line is waited for, up to 100 times
        // 20 ms, or 2 s.
        for (int i = 0; i < 100 && read_file(record).value_or("").find("restart") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One line for each call and in the order of the calls, so no action is run twice or
        // skipped.
        EXPECT_EQ(read_file(record), "start\nreload\nstatus\nstop\nrestart\n");
        // Only the row with the handler can count anything, and there even one signal from a child
        // of the library would be seen.
        EXPECT_EQ(sigchld_seen.load(), 0) << "the library's children signal no one";
        struct sigaction now {};
        sigaction(SIGCHLD, nullptr, &now);
        EXPECT_EQ(now.sa_handler, d.handler) << "the caller's disposition is left alone";
        sigaction(SIGCHLD, &old, nullptr);
    }
}

// A copy of the library in a directory of the test's, with a planted helper
// that leaves /tmp/helper.ran when it runs; its SNMPApplyUsers.
struct LibraryCopy {
    void* handle = nullptr;
    int (*apply)() = nullptr;
    SNMPUsersError (*last_error)() = nullptr;
};

LibraryCopy load_copy(const std::string& dlopen_name) {
    LibraryCopy copy;
    // RTLD_LOCAL keeps the copy's symbols apart from those of the library this test is linked
    // with. If the load fails, the function pointers stay null and the caller's ASSERT ends the
    // test.
    copy.handle = dlopen(dlopen_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(copy.handle, nullptr) << dlerror();
    if (copy.handle != nullptr) {
        copy.apply = reinterpret_cast<int (*)()>(dlsym(copy.handle, "SNMPApplyUsers"));
        // Taken from the copy as well: an error from the copy's SNMPApplyUsers has to be asked of
        // that same copy.
        copy.last_error = reinterpret_cast<SNMPUsersError (*)()>(dlsym(copy.handle, "SNMPUsersLastError"));
    }
    return copy;
}

void plant_library(const std::string& dir) {
    // The helper goes into a snmpusers folder beside the library, which is where the copy looks
    // for it. copy_file throws if its target exists, so a directory can be planted only once.
    std::filesystem::create_directories(dir + "/snmpusers");
    std::filesystem::copy_file(SNMPUSERS_LIBRARY_FILE, dir + "/libsnmpusers.so.6");
    std::filesystem::copy_file(SNMPUSERS_FAKE_HELPER, dir + "/snmpusers/snmpusers-confirm");
    // Sets a known mode, writable by the owner only, from which the rows below depart.
    chmod((dir + "/snmpusers/snmpusers-confirm").c_str(), 0755);
}

constexpr const char* helper_ran = "/tmp/helper.ran";

class ConfirmHelper : public Service {
protected:
    void SetUp() override {
        Service::SetUp();
        // The init script does nothing and succeeds, so a failed apply in these tests has to come
        // from the helper.
        write_file(script, "#!/bin/sh\nexit 0\n", 0755);
    }
};

TEST_F(ConfirmHelper, OnlyAHelperNoOneElseCouldHavePlacedOrSwappedIsRun) {
    // The expected messages spell this uid out as 65534, so the two have to change together.
    constexpr uid_t nobody = 65534;
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> spoil;  // nullptr: left as planted
        std::string reason;  // "": it runs; DIR stands for the copy's directory
    };
    const std::string helper = "DIR/snmpusers/snmpusers-confirm";
    // The first row shows that the planted layout is accepted, and each later row spoils one thing
    // in it. Modes 0757 and 0775 add the write bit for others and for the group, and both give the
    // same message. In the link rows the target keeps its owner and mode, so the link itself is
    // the reason for the refusal. Directories count too, since whoever can write to one can
    // replace what is in it.
    const Case cases[] = {
        {"as planted", nullptr, ""},
        {"helper writable by others", [](const std::string& d) { chmod((d + "/snmpusers/snmpusers-confirm").c_str(), 0757); },
         helper + " is writable by group or others"},
        {"helper writable by its group", [](const std::string& d) { chmod((d + "/snmpusers/snmpusers-confirm").c_str(), 0775); },
         helper + " is writable by group or others"},
        {"helper another user's", [](const std::string& d) { chown((d + "/snmpusers/snmpusers-confirm").c_str(), nobody, nobody); },
         helper + " is owned by uid 65534, not root"},
        {"helper a link to a root-owned program",
         [](const std::string& d) {
             const std::string h = d + "/snmpusers/snmpusers-confirm";
             std::filesystem::rename(h, d + "/real-helper");
             symlink((d + "/real-helper").c_str(), h.c_str());
         },
         helper + " is a symbolic link"},
        {"its directory another user's", [](const std::string& d) { chown((d + "/snmpusers").c_str(), nobody, nobody); },
         "DIR/snmpusers is owned by uid 65534, not root"},
        {"a directory above writable by others", [](const std::string& d) { chmod(d.c_str(), 0777); },
         "DIR is writable by group or others"},
        {"a directory above a link",
         [](const std::string& d) {
             std::filesystem::rename(d + "/snmpusers", d + "/elsewhere");
             symlink("elsewhere", (d + "/snmpusers").c_str());
         },
         "DIR/snmpusers is a symbolic link"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row: dlopen would return the copy already loaded if it were
        // given the same file again.
        const std::string dir = "/opt/row" + std::to_string(row++);
        plant_library(dir);
        if (c.spoil) {
            // Spoiled after planting and before the copy is loaded and used.
            c.spoil(dir);
        }
        // The first row's helper leaves this file behind, and it would make a later row look as if
        // its helper had run.
        std::filesystem::remove(helper_ran);
        LibraryCopy copy = load_copy(dir + "/libsnmpusers.so.6");
        ASSERT_NE(copy.apply, nullptr);
        auto out = capture([&] { EXPECT_EQ(copy.apply(), c.reason.empty() ? 0 : -1); });
        if (c.reason.empty()) {
            EXPECT_EQ(out.out, "");
            EXPECT_TRUE(exists(helper_ran));
            continue;
        }
        std::string reason = c.reason;
        // Each reason holds DIR once, so replacing the first is enough. For the second row,
        // DIR/snmpusers/snmpusers-confirm becomes /opt/row1/snmpusers/snmpusers-confirm.
        reason.replace(reason.find("DIR"), 3, dir);
        EXPECT_EQ(out.out, "SNMPApplyUsers: the confirmation helper " + dir +
                               "/snmpusers/snmpusers-confirm is not run: " + reason + "\n");
        EXPECT_EQ(copy.last_error(), SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
        EXPECT_FALSE(exists(helper_ran)) << "nothing ran";
    }
}

TEST_F(ConfirmHelper, ALibraryLoadedByARelativePathRunsTheHelperBesideItselfWithNothingElse) {
    plant_library("/opt/lib");
    // The current directory holds a helper of its own, trusted in every
    // other way: it must never be the one run.
    plant_library("/opt/decoy");
    std::filesystem::rename("/opt/decoy/snmpusers/snmpusers-confirm", "/opt/decoy/snmpusers/decoy");
    // The script takes the helper's name in the decoy folder and leaves a file of its own, so a
    // run of the wrong one can be told from a run of the right one.
    write_file("/opt/decoy/snmpusers/snmpusers-confirm", "#!/bin/sh\ntouch /tmp/decoy.ran\n", 0755);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path("/opt/lib");
    // Loaded as ./libsnmpusers.so.6 while /opt/lib is the current directory. The move to
    // /opt/decoy comes before apply is called, so a library that resolved the relative name only
    // then would find the decoy.
    LibraryCopy copy = load_copy("./libsnmpusers.so.6");
    std::filesystem::current_path("/opt/decoy");
    ASSERT_NE(copy.apply, nullptr);
    const int leaked = open("/dev/null", O_RDONLY);  // not close-on-exec
    setenv("CALLER_SETTING", "inherited", 1);
    auto out = capture([&] { EXPECT_EQ(copy.apply(), 0); });
    unsetenv("CALLER_SETTING");
    close(leaked);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(out.out, "");
    EXPECT_FALSE(exists("/tmp/decoy.ran"));
    // The planted helper reports what it was given. The descriptors end at 2, so leaked was not
    // passed on, and CALLER_SETTING is not among the variables. MIBS is empty and the other SNMP
    // paths and HOME name a folder that does not exist, so no settings from the caller's
    // environment reach the helper.
    EXPECT_EQ(read_file(helper_ran), "fds 0 1 2\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\nLANG=C\nMIBS=\n"
                                     "MIBDIRS=/nonexistent\nSNMPCONFPATH=/nonexistent\n"
                                     "SNMP_PERSISTENT_DIR=/nonexistent\nHOME=/nonexistent\n");
}

}  // namespace
