// SPDX-License-Identifier: Apache-2.0
// What the sandboxed tests share: a fresh controller root per test, file
// helpers and capture of the library's diagnostics.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// The library's files.
inline constexpr const char* users_file = "/conf/snmp_users.conf";
inline constexpr const char* agent_store = "/conf/snmp/snmpd.conf";
inline constexpr const char* settings_file = "/conf/snmpcfg.conf";
inline constexpr const char* users_backup = "/var/tmp/snmpd.bkup";
inline constexpr const char* store_backup = "/var/tmp/snmpd_pwd.bkup";
// removeCreateUserEntry's scratch files: this prefix and random hex digits.
inline constexpr const char* users_scratch_prefix = "/var/.#snmp_users.conf.tmp.";
// The fixed scratch path of older versions, which nothing uses any more.
inline constexpr const char* old_users_scratch = "/var/snmp_users.conf.tmp";

void write_file(const std::string& path, const std::string& content, mode_t mode = 0600);
std::optional<std::string> read_file(const std::string& path);
bool exists(const std::string& path);
struct stat stat_of(const std::string& path);
// The scratch files of removeCreateUserEntry now in /var.
std::vector<std::string> scratch_files();
// Every file and directory under /conf, /var and /tmp, for "nothing else
// was written" checks.
std::string tree_listing();

// Everything in the file behind fd, read from its start.
std::string drain(int fd);
// Two lower-case hex digits per byte.
std::string hex(const void* data, size_t size);
// Copies text into a fixed-size field, zero-padded (cut to the field).
void put(char* field, size_t size, const std::string& text);
// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);

// What a call printed.
struct Output {
    std::string out;
    std::string err;
};
Output capture(const std::function<void()>& body);

// What the library handed to a diagnostics handler while `body` ran (each
// line with a newline, so that it compares with what used to be printed),
// the operation named with each, and what still reached fds 1 and 2. Tests
// that compile the library's sources in pass their copy's setter.
using HandlerSetter = void (*)(void (*)(const char*, const char*, void*), void*);
struct Said {
    std::string lines;
    std::vector<std::string> operations;
    Output printed;
};
Said said_by(const std::function<void()>& body, HandlerSetter set = nullptr);

// The controller's three live files, read together for before/after checks.
struct Files {
    std::optional<std::string> users, store, settings;
    bool operator==(const Files&) const = default;
};
Files snapshot();

// Empties /conf, /var and /tmp of the sandbox and makes the standard folders.
void fresh_root();

// The datagrams that syslog() sends to /dev/log, for one test. glibc keeps
// its connection to the socket between lines; closelog() ends it with the
// socket, so that no test leaves a descriptor open.
class SyslogSocket {
public:
    SyslogSocket();
    ~SyslogSocket();
    SyslogSocket(const SyslogSocket&) = delete;
    SyslogSocket& operator=(const SyslogSocket&) = delete;

    // Every datagram that came in since the last call.
    std::vector<std::string> take();

private:
    int fd_ = -1;
};

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_root(); }
};

}  // namespace harness

// Prints a Files snapshot readably in assertion failures.
void PrintTo(const harness::Files& files, std::ostream* os);
