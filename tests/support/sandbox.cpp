// SPDX-License-Identifier: Apache-2.0
#include "sandbox.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sandbox {
namespace {

// bwrap's --setenv puts this variable into the sandbox; inside() wants it together with the root
// marker file.
constexpr const char* marker = "SNMPUSERS_SANDBOXED";
// A file at the root of every throwaway root: the variable alone, set by
// hand on the machine itself, must never let a test empty its /conf, /var
// and /tmp.
constexpr const char* root_marker = ".snmpusers-sandbox";

// bwrap applies its options in order, so the writable root comes first and later mounts cover
// parts of it. The tmpfs on /etc/init.d has to follow the read-only /etc, or tests could not write
// an init script.
std::vector<std::string> bwrap_arguments(const std::string& root) {
    std::vector<std::string> args = {
        "bwrap", "--bind", root, "/",
        "--ro-bind", "/usr", "/usr",
        "--symlink", "usr/lib", "/lib",
        "--symlink", "usr/lib64", "/lib64",
        "--symlink", "usr/bin", "/bin",
        "--symlink", "usr/sbin", "/sbin",
        "--ro-bind", "/etc", "/etc",
        "--tmpfs", "/etc/init.d",
        "--dev", "/dev",
        "--proc", "/proc",
        "--tmpfs", "/tmp",
        "--unshare-net", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
        "--die-with-parent",
        "--setenv", marker, "1",
    };
    // These binds come after the tmpfs on /tmp, so that trees lying under /tmp stay visible.
    for (const char* dir : {SNMPUSERS_BUILD_DIR, SNMPUSERS_SOURCE_DIR}) {
        args.insert(args.end(), {"--ro-bind", dir, dir});
    }
    args.insert(args.end(), {"--chdir", SNMPUSERS_BUILD_DIR});
    return args;
}

}  // namespace

bool inside() { return std::getenv(marker) != nullptr && fs::exists(fs::path("/") / root_marker); }

bool is_bound_from_outside(const std::string& path) {
    // The added slash keeps siblings apart: /tmp/build2 does not count as inside /tmp/build.
    for (std::string dir : {SNMPUSERS_BUILD_DIR, SNMPUSERS_SOURCE_DIR}) {
        // The bound folder itself, a folder inside it, or one that holds it.
        if (dir == path || dir.rfind(path + "/", 0) == 0 || path.rfind(dir + "/", 0) == 0) {
            return true;
        }
    }
    return false;
}

int enter(int argc, char** argv) {
    if (inside()) {
        return -1;
    }
    // The variable is set but inside() was false, so the marker file is absent: stop before any
    // test can empty folders.
    if (std::getenv(marker) != nullptr) {
        std::fprintf(stderr, "%s is set, but / is not a throwaway root of the tests: nothing runs here\n", marker);
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            return -1;  // listing touches no file
        }
    }
    char templ[] = "/tmp/snmpusers-root-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string root = templ;
    // These are the mount points and the folders that bwrap and the library expect in the root.
    for (const char* dir : {"conf/snmp", "var/tmp", "run", "etc", "tmp", "usr", "proc", "dev"}) {
        fs::create_directories(fs::path(root) / dir);
    }
    std::FILE* made = std::fopen((fs::path(root) / root_marker).c_str(), "w");
    if (made == nullptr) {
        std::perror("the sandbox's marker");
        return 1;
    }
    std::fclose(made);
    std::vector<std::string> args = bwrap_arguments(root);
    char self[4096];
    // readlink() writes no terminating zero, hence the byte held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink");
        return 1;
    }
    self[n] = '\0';
    args.push_back(self);
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    std::vector<char*> argv_out;
    // argv_out points into the strings of args, which must not change from here on.
    for (auto& a : args) {
        argv_out.push_back(a.data());
    }
    argv_out.push_back(nullptr);

    // Flushing first keeps buffered output from being written by both processes.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execvp("bwrap", argv_out.data());
        std::perror("bwrap");
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0) {
    }
    // The root goes once the child has ended; a failed removal does not change the exit status.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    if (child < 0) {
        return 1;
    }
    // A program killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace sandbox
