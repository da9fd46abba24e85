// SPDX-License-Identifier: Apache-2.0
#include "diagnostics.hpp"

#include <cstdarg>

#include "last_error.hpp"

namespace snmpusers {
namespace {

// The line is formatted once more for the record of the last line: what
// a failure's audit line gives as its reason.
void vsay(FILE* stream, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);
    std::vfprintf(stream, format, args);
    std::fflush(stream);
    char line[256];
    std::vsnprintf(line, sizeof line, format, again);
    va_end(again);
    count_printed_line(line);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void say_path(const FileMessages& messages, const char* format, const char* path) {
    FILE* stream = messages.to_stderr ? stderr : stdout;
    char line[256];
    if (messages.names_caller) {
        std::fprintf(stream, format, current_operation(), path);
        std::snprintf(line, sizeof line, format, current_operation(), path);
    } else {
        std::fprintf(stream, format, path);
        std::snprintf(line, sizeof line, format, path);
    }
    std::fflush(stream);
    count_printed_line(line);
    set_last_error(SNMPUSERS_ERROR_IO);
}
#pragma GCC diagnostic pop

}  // namespace

void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay(stdout, format, args);
    va_end(args);
}

void say_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsay(stderr, format, args);
    va_end(args);
}

void say_notice_once(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char line[512];
    const int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0) {
        return;
    }
    if (static_cast<size_t>(length) >= sizeof line) {
        line[sizeof line - 2] = '\n';  // cut, but still one line
    }
    if (!first_time_this_operation(line)) {
        return;
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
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
