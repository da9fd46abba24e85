// SPDX-License-Identifier: Apache-2.0
#include "password_input.hpp"

#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.hpp"

namespace snmpusers_tool {
namespace {

// While echo is off, a signal that ends the program first gives the terminal
// its settings back and wipes what was typed.
struct termios saved_terminal;
// Set to 1 only once echo is really off, so a nonzero value also means that saved_terminal holds
// valid settings. The handler may run at any moment, hence the type.
volatile sig_atomic_t terminal_changed = 0;
// The first entry and its repeat while a QuietTerminal lives, null otherwise; the handler reaches
// the buffers through these pointers.
Secret* volatile typed[2] = {nullptr, nullptr};

// Installed for the ending signals by QuietTerminal. It prints the newline with write, as stdio
// must not be used in a signal handler.
void restore_and_die(int sig) {
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
        (void)!write(STDERR_FILENO, "\n", 1);
    }
    for (Secret* s : typed) {
        if (s != nullptr) {
            s->clear();
        }
    }
    // With the default action back, the raised signal ends the process as it would have without a
    // handler, so the parent sees the true cause. It is blocked while the handler runs and strikes
    // on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Echo is off for the lifetime of one object. The state the handler needs is global, so two
// objects must not overlap.
class QuietTerminal {
public:
    QuietTerminal(Secret& first, Secret& second) {
        typed[0] = &first;
        typed[1] = &second;
        struct sigaction action {};
        action.sa_handler = restore_and_die;
        sigemptyset(&action.sa_mask);
        for (int sig : ending_signals) {
            sigaction(sig, &action, nullptr);
        }
        // A stopped program would leave the shell without echo.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTSTP, &ignore, &old_tstp_);
        if (tcgetattr(STDIN_FILENO, &saved_terminal) == 0) {
            struct termios quiet = saved_terminal;
            // Only ECHO is cleared: line editing and the interrupt key keep working. TCSAFLUSH
            // drops what was typed before the prompt.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0) {
                terminal_changed = 1;
            }
        }
    }
    ~QuietTerminal() {
        // The terminal comes first, while the handlers still stand; the pointers go last, before
        // the buffers they name are destroyed.
        if (terminal_changed) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
            terminal_changed = 0;
        }
        sigaction(SIGTSTP, &old_tstp_, nullptr);
        for (int sig : ending_signals) {
            signal(sig, SIG_DFL);
        }
        typed[0] = nullptr;
        typed[1] = nullptr;
    }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;

private:
    struct sigaction old_tstp_ {};
};

// One line of fd 0 into out, one byte at a time so that nothing past the
// line is read into any other buffer. The newline (and a CR before it) is
// not kept.
PasswordStatus read_line(Secret& out, char* data, size_t& size) {
    // data and size are the private members of out, passed in by PasswordReader, which is a friend
    // of Secret. What is counted here is therefore the size of out itself.
    size = 0;
    bool any = false;
    char c = 0;
    PasswordStatus status = PasswordStatus::ok;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = PasswordStatus::read_error;
            break;
        }
        if (n == 0) {
            // Input that ends without a newline still counts: "abc" and end of file is ok with
            // size 3, while end of file at once is no_input. An empty line is ok with size 0.
            status = any ? PasswordStatus::ok : PasswordStatus::no_input;
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        // One byte stays free for the terminator: with capacity 1024, a line of 1023 bytes fits
        // and the next byte gives too_long.
        if (size + 1 >= Secret::capacity) {
            status = PasswordStatus::too_long;
            break;
        }
        data[size++] = c;
    }
    explicit_bzero(&c, sizeof c);
    if (status == PasswordStatus::ok && size > 0 && data[size - 1] == '\r') {
        --size;
    }
    if (status == PasswordStatus::ok && memchr(data, '\0', size) != nullptr) {
        status = PasswordStatus::holds_nul;
    }
    data[size] = '\0';
    if (status != PasswordStatus::ok) {
        out.clear();
    }
    return status;
}

}  // namespace

Secret::Secret() { explicit_bzero(data_, sizeof data_); }

Secret::~Secret() { clear(); }

void Secret::clear() {
    explicit_bzero(data_, sizeof data_);
    size_ = 0;
}

bool Secret::assign(std::string_view text) {
    // Clearing first leaves no tail of a longer old text; text must therefore not point into this
    // buffer.
    clear();
    if (text.size() >= capacity) {
        return false;
    }
    std::memcpy(data_, text.data(), text.size());
    data_[text.size()] = '\0';
    size_ = text.size();
    return true;
}

std::string password_prompt(Prompt which, const std::string& name) {
    const char* what = "";
    switch (which) {
    case Prompt::both:
        what = "new password (authentication and privacy)";
        break;
    case Prompt::authentication:
        what = "new authentication password";
        break;
    case Prompt::privacy:
        what = "new privacy password";
        break;
    case Prompt::current:
        what = "current password";
        break;
    case Prompt::current_privacy:
        what = "current privacy password";
        break;
    case Prompt::check:
        what = "password to check";
        break;
    }
    return std::string(what) + " for " + printable(name);
}

PasswordStatus PasswordReader::read(const char* prompt, Secret& out) {
    if (!isatty(STDIN_FILENO)) {
        return read_line(out, out.data_, out.size_);
    }
    // Declared before quiet, so it is destroyed after it, when typed no longer points here.
    Secret again;
    QuietTerminal quiet(out, again);
    std::fprintf(stderr, "%s: ", prompt);
    std::fflush(stderr);
    PasswordStatus status = read_line(out, out.data_, out.size_);
    std::fputs("\n", stderr);
    // An empty first entry is not asked for again; it returns ok and read_password refuses it.
    if (status != PasswordStatus::ok || out.empty()) {
        return status;
    }
    std::fprintf(stderr, "%s (again): ", prompt);
    std::fflush(stderr);
    status = read_line(again, again.data_, again.size_);
    std::fputs("\n", stderr);
    if (status != PasswordStatus::ok) {
        out.clear();
        // End of input at the repeat means the first entry was not confirmed, which is a mismatch
        // rather than missing input.
        return status == PasswordStatus::no_input ? PasswordStatus::mismatch : status;
    }
    if (again.size_ != out.size_ || memcmp(again.data_, out.data_, out.size_) != 0) {
        out.clear();
        return PasswordStatus::mismatch;
    }
    return PasswordStatus::ok;
}

bool read_password(const char* context, const std::string& prompt, const std::string& what, Secret& out) {
    switch (PasswordReader::read(prompt.c_str(), out)) {
    case PasswordStatus::ok:
        break;
    case PasswordStatus::no_input:
        fail(context, "no " + what + "password on standard input");
        return false;
    case PasswordStatus::too_long:
        fail(context, "the " + what + "password is too long (at most 256 characters)");
        return false;
    case PasswordStatus::holds_nul:
        fail(context, "the " + what + "password holds a NUL byte; nothing was changed");
        return false;
    case PasswordStatus::mismatch:
        fail(context, "the two " + what + "passwords differ; nothing was changed");
        return false;
    case PasswordStatus::read_error:
        fail(context, "cannot read the " + what + "password: " + std::strerror(errno));
        return false;
    }
    if (out.empty()) {
        fail(context, what.empty() ? "empty password (to keep a user's keys use 'snmpusers change')"
                                   : "empty " + what + "password");
        return false;
    }
    return true;
}

}  // namespace snmpusers_tool
