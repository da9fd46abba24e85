// SPDX-License-Identifier: Apache-2.0
#include "harness.hpp"

#include "sandbox.hpp"
#include "snmpusers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace harness {

// Makes missing parent folders and replaces old content. The mode is set by chmod, as the umask
// would trim one given at creation. A failed assertion leaves only this function; the caller runs
// on.
void write_file(const std::string& path, const std::string& content, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closed before the check because buffered text may fail to reach the disk only at this point.
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// An absent file gives nullopt and an empty one an empty string, which lets tests tell the two
// apart.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

struct stat stat_of(const std::string& path) {
    struct stat st {};
    // On failure the test is marked failed but goes on, with a structure of zeros.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> scratch_files() {
    std::vector<std::string> found;
    const std::string prefix = fs::path(users_scratch_prefix).filename().string();
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/var", ec)) {
        // rfind with position 0 tries the start of the name only, which makes it a prefix test.
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Lists paths only, not content or modes, so two equal listings do not prove that the files are
// unchanged.
std::string tree_listing() {
    std::vector<std::string> entries;
    for (const char* top : {"/conf", "/var", "/tmp"}) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (sandbox::is_bound_from_outside(it->path().string())) {
                // Keeps the walk from descending into a bound directory; the loop's increment then
                // moves on to the next entry.
                it.disable_recursion_pending();
                continue;
            }
            entries.push_back(it->path().string());
        }
    }
    // Directory order is unspecified, so only a sorted list can be compared with a fixed text.
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (auto& e : entries) {
        out += e + "\n";
    }
    return out;
}

std::string drain(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

std::string hex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        // Read as unsigned, since a negative char would give an index outside the digits. The high
        // half comes first: 0x4f becomes "4f".
        unsigned char b = static_cast<const unsigned char*>(data)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Fills the rest of the field with zeros. Text as long as the field or longer is cut and leaves no
// terminating zero.
void put(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size, text.size()));
}

// A final newline adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Output capture(const std::function<void()>& body) {
    // Text still buffered from earlier must go to the old targets before descriptors 1 and 2 are
    // switched.
    std::fflush(stdout);
    std::fflush(stderr);
    int out_fd = ::memfd_create("stdout", MFD_CLOEXEC);
    int err_fd = ::memfd_create("stderr", MFD_CLOEXEC);
    int saved_out = ::dup(1);
    int saved_err = ::dup(2);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    body();
    // Flushed while the memory files are still in place; otherwise buffered output of the body
    // would land in the restored streams.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    Output result{drain(out_fd), drain(err_fd)};
    ::close(out_fd);
    ::close(err_fd);
    return result;
}

Said said_by(const std::function<void()>& body, HandlerSetter set) {
    if (set == nullptr) {
        set = SNMPUsersSetDiagnosticHandler;
    }
    // The handler is a plain function pointer and cannot capture, so this local travels as its
    // context. The handler is taken off again before return, as the pointer would dangle
    // afterwards.
    Said said;
    set(
        [](const char* operation, const char* line, void* context) {
            auto* into = static_cast<Said*>(context);
            into->lines += std::string(line) + "\n";
            into->operations.emplace_back(operation);
        },
        &said);
    said.printed = capture(body);
    set(nullptr, nullptr);
    return said;
}

// Absent files stay distinct from empty ones, so creating or deleting one also makes two snapshots
// differ.
Files snapshot() { return {read_file(users_file), read_file(agent_store), read_file(settings_file)}; }

void fresh_root() {
    for (const char* top : {"/conf", "/var", "/tmp"}) {
        std::error_code ec;
        for (auto& entry : fs::directory_iterator(top, ec)) {
            // Entries bound in from outside the sandbox are left alone; all others go, with their
            // contents.
            if (!sandbox::is_bound_from_outside(entry.path().string())) {
                fs::remove_all(entry.path(), ec);
            }
        }
    }
    fs::create_directories("/conf/snmp");
    fs::create_directories("/var/tmp");
    // What the library keeps under /run between calls goes too: a fresh
    // controller has booted with none of it. The lock file has no state.
    std::error_code ec;
    for (const char* kept : {"/run/snmpusers.changed", "/run/snmpusers.apply-interrupted",
                             "/run/snmpusers.erase-interrupted", "/run/snmpusers.erased"}) {
        fs::remove_all(kept, ec);
    }
}

// Takes the place of the system logger. A socket path left from before would make bind fail, hence
// the unlink.
SyslogSocket::SyslogSocket() {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    ::unlink(address.sun_path);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "cannot bind /dev/log: " << std::strerror(errno);
    }
}

// closelog drops the C library's connection to this socket, so a later syslog call connects anew.
SyslogSocket::~SyslogSocket() {
    ::closelog();
    ::close(fd_);
    ::unlink("/dev/log");
}

// Each datagram is one message and becomes one string, cut at 8,192 bytes. Without MSG_DONTWAIT
// the loop would hang once the queue is empty.
std::vector<std::string> SyslogSocket::take() {
    std::vector<std::string> lines;
    char buffer[8192];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
        lines.emplace_back(buffer, static_cast<size_t>(n));
    }
    return lines;
}

}  // namespace harness

void PrintTo(const harness::Files& files, std::ostream* os) {
    auto show = [&](const char* name, const std::optional<std::string>& text) {
        *os << "\n--- " << name << ": " << (text ? "\n" + *text : std::string("(absent)"));
    };
    show("users", files.users);
    show("store", files.store);
    show("settings", files.settings);
}
