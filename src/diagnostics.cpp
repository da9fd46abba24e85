/*
 * Formats the library's messages onto standard output or standard error, flushes each at once and
 * counts it through count_printed_line. The FileMessages methods also set the last error to
 * SNMPUSERS_ERROR_IO, so reporting a file failure records it too.
 */
#include "diagnostics.hpp"

#include <cstdarg>

#include "last_error.hpp"

namespace snmpusers {
namespace {

void vsay(FILE* stream, const char* format, va_list args) {
    std::vfprintf(stream, format, args);
    std::fflush(stream);
    count_printed_line();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format comes from the message set rather than a literal, hence the silenced warning; it may
// consume one string argument at most, the path.
void say_path(bool to_stderr, const char* format, const char* path) {
    FILE* stream = to_stderr ? stderr : stdout;
    std::fprintf(stream, format, path);
    std::fflush(stream);
    count_printed_line();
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

void FileMessages::open_failed(const char* path) const { say_path(to_stderr, open, path); }
void FileMessages::read_failed(const char* path) const { say_path(to_stderr, read, path); }
void FileMessages::write_failed(const char* path) const { say_path(to_stderr, write, path); }

}  // namespace snmpusers
