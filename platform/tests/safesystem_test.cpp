// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "safesystem.h"

namespace {

// A child that exits with `code` once the parent writes a byte to its pipe.
// (A byte, not end-of-file: a child forked later holds a copy of the write
// end.) The destructor releases and reaps it if the test did not.
class Child {
public:
    explicit Child(int code) {
        if (::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);
            char c;
            (void)!::read(release_[0], &c, 1);
            ::_exit(code);
        }
        ::close(release_[0]);
    }
    ~Child() {
        release();
        if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    void release() {
        if (release_[1] < 0) return;
        (void)!::write(release_[1], "x", 1);
        ::close(release_[1]);
        release_[1] = -1;
    }
    // Blocks until the child has exited, without reaping it.
    void wait_exited() {
        siginfo_t info;
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    void reaped() { reaped_ = true; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool reaped_ = false;
};

TEST(SigwrapWaitpid, RefusesPidsThatMeanAnyChildOrAGroup) {
    Child child(0);
    ASSERT_GT(child.pid(), 0);
    child.release();
    child.wait_exited();
    for (pid_t pid : {0, -1, -::getpgrp()}) {
        SCOPED_TRACE(pid);
        errno = 0;
        EXPECT_EQ(sigwrap_waitpid(pid, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(::waitpid(child.pid(), nullptr, WNOHANG), child.pid()); // still there
    child.reaped();
}

TEST(SigwrapWaitpid, WaitsOnlyForTheGivenChild) {
    Child other(0), target(7);
    ASSERT_GT(other.pid(), 0);
    ASSERT_GT(target.pid(), 0);
    other.release();
    other.wait_exited();

    int status = -1;
    EXPECT_EQ(sigwrap_waitpid(target.pid(), &status, WNOHANG), 0); // still running
    target.release();
    ASSERT_EQ(sigwrap_waitpid(target.pid(), &status, 0), target.pid());
    target.reaped();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);

    EXPECT_EQ(::waitpid(other.pid(), nullptr, WNOHANG), other.pid());
    other.reaped();
}

// --- a signal arriving while the parent is blocked in the wait ---

volatile sig_atomic_t signals_seen = 0;
int ack_fd = -1;

void on_signal(int) {
    signals_seen = signals_seen + 1;
    (void)!::write(ack_fd, "x", 1);
}

// Installs on_signal for SIGUSR1 without SA_RESTART, so a blocked waitpid
// returns EINTR, and puts the previous action back afterwards.
class InterruptingHandler {
public:
    InterruptingHandler() {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(SIGUSR1, &action, &old_);
    }
    ~InterruptingHandler() { ::sigaction(SIGUSR1, &old_, nullptr); }
    InterruptingHandler(const InterruptingHandler &) = delete;
    InterruptingHandler &operator=(const InterruptingHandler &) = delete;

private:
    struct sigaction old_ {};
};

char process_state(const char *stat_path) {
    char text[512];
    const int fd = ::open(stat_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return '?';
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return '?';
    text[n] = '\0';
    const char *paren = std::strrchr(text, ')');
    return paren && paren[1] == ' ' ? paren[2] : '?';
}

// Forks a child that waits until the parent is asleep (seen twice, 20 ms
// apart, so the parent is in the wait and not passing through), signals it,
// and exits 3 once the handler has acknowledged the signal; 4 if the parent
// never slept or never acknowledged.
pid_t fork_signalling_child(int ack_read) {
    char stat_path[64];
    std::snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", static_cast<int>(::getpid()));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;

    const struct timespec pause = {0, 20 * 1000 * 1000};
    int asleep = 0;
    for (int tries = 0; asleep < 2 && tries < 500; ++tries) {
        asleep = process_state(stat_path) == 'S' ? asleep + 1 : 0;
        ::nanosleep(&pause, nullptr);
    }
    if (asleep < 2) ::_exit(4);
    ::kill(parent, SIGUSR1);
    struct pollfd ack = {ack_read, POLLIN, 0};
    ::_exit(::poll(&ack, 1, 5000) == 1 ? 3 : 4);
}

TEST(SigwrapWaitpid, RetriesWhenASignalInterruptsTheWait) {
    int ack[2];
    ASSERT_EQ(::pipe(ack), 0);
    ack_fd = ack[1];
    InterruptingHandler handler;
    int status = -1;

    // First show that this set-up really interrupts a plain waitpid.
    signals_seen = 0;
    pid_t pid = fork_signalling_child(ack[0]);
    ASSERT_GT(pid, 0);
    errno = 0;
    const pid_t plain = ::waitpid(pid, &status, 0);
    const int plain_errno = errno;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 3) << "child never saw the parent waiting";
    ASSERT_EQ(plain, -1);
    ASSERT_EQ(plain_errno, EINTR);

    char drained;
    ASSERT_EQ(::read(ack[0], &drained, 1), 1);
    signals_seen = 0;
    pid = fork_signalling_child(ack[0]);
    ASSERT_GT(pid, 0);
    status = -1;
    const pid_t waited = sigwrap_waitpid(pid, &status, 0);
    if (waited != pid) ::waitpid(pid, nullptr, 0); // the wrapper gave up early
    EXPECT_EQ(waited, pid);
    EXPECT_EQ(signals_seen, 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

    ::close(ack[0]);
    ::close(ack[1]);
    ack_fd = -1;
}

} // namespace
