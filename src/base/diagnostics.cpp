// SPDX-License-Identifier: Apache-2.0
#include "diagnostics.hpp"

#include <syslog.h>

#include <cstdarg>
#include <mutex>
#include <string>

#include "last_error.hpp"

namespace snmpusers {
namespace {

struct Handler {
    DiagnosticHandler function = nullptr;
    void* context = nullptr;
};

// The pair is read and written whole under the mutex; the handler is called
// outside it, so that a handler may call the library (or set another).
std::mutex handler_mutex;
Handler host_handler;

Handler current_handler() {
    std::lock_guard<std::mutex> guard(handler_mutex);
    return host_handler;
}

// Calls `each` with every line of `text`, without its newline.
template <typename F>
void for_each_line_of(std::string_view text, F&& each) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.empty()) {
            each(std::string(line));
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

void to_handler(const Handler& handler, std::string_view text) {
    const char* operation = current_operation();
    for_each_line_of(text, [&](const std::string& line) {
        try {
            handler.function(operation, line.c_str(), handler.context);
        } catch (...) {
            // A handler of C++ code that throws: the line is lost, the call goes on.
        }
    });
}

// A warning in the system log, with the operation first unless the line
// names it already. No openlog(): the caller's ident and options stay, as for
// the audit trail.
void to_syslog(std::string_view text) {
    const std::string operation = current_operation();
    for_each_line_of(text, [&](const std::string& line) {
        const bool names_it = line.starts_with(operation + ": ");
        ::syslog(LOG_AUTHPRIV | LOG_WARNING, "libsnmpusers: %s%s%s", names_it ? "" : operation.c_str(),
                 names_it ? "" : ": ", line.c_str());
    });
}

void print(bool to_stderr, std::string_view text) {
    FILE* stream = to_stderr ? stderr : stdout;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

enum class Kind { operation_line, notice };

void deliver(bool to_stderr, std::string_view text, Kind kind) {
    if (const Handler handler = current_handler(); handler.function != nullptr) {
        to_handler(handler, text);
    } else if (kind == Kind::notice) {
        to_syslog(text);
    } else if (!hold_line(to_stderr, text)) {
        print(to_stderr, text);
    }
}

std::string formatted(const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    char small[256];
    const int length = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

// A line of the operation: counted, and kept as the reason of a failure.
void say_line(bool to_stderr, const std::string& text) {
    count_printed_line(text.c_str());
    deliver(to_stderr, text, Kind::operation_line);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void say_path(const FileMessages& messages, const char* format, const char* path) {
    char line[512];
    if (messages.names_caller) {
        std::snprintf(line, sizeof line, format, current_operation(), path);
    } else {
        std::snprintf(line, sizeof line, format, path);
    }
    say_line(messages.to_stderr, line);
    set_last_error(SNMPUSERS_ERROR_IO);
}
#pragma GCC diagnostic pop

}  // namespace

void set_diagnostic_handler(DiagnosticHandler handler, void* context) {
    std::lock_guard<std::mutex> guard(handler_mutex);
    host_handler = {handler, handler != nullptr ? context : nullptr};
}

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    say_line(false, text);
}

void say_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    say_line(true, text);
}

void say_notice(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    deliver(true, text, Kind::notice);
}

void say_notice_once(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = formatted(format, args);
    va_end(args);
    if (first_time_this_operation(text)) {
        deliver(true, text, Kind::notice);
    }
}

void print_requested(std::string_view text) { print(false, text); }

void pass_on_notice(std::string_view text) { deliver(true, text, Kind::notice); }

void settle_held_lines(bool failed) {
    for (const HeldLine& line : take_held_lines()) {
        if (failed) {
            print(line.to_stderr, line.text);
        } else {
            to_syslog(line.text);
        }
    }
}

std::string escaped_text(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

void FileMessages::open_failed(const char* path) const { say_path(*this, open, path); }
void FileMessages::read_failed(const char* path) const { say_path(*this, read, path); }
void FileMessages::write_failed(const char* path) const { say_path(*this, write, path); }

}  // namespace snmpusers
