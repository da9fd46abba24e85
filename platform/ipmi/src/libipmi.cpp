// SPDX-License-Identifier: Apache-2.0
// Simulated local controller behind the libipmi interface.
//
// Every call reads the controller's settings afresh from the file named by
// LIBIPMI_SIM_CONTROLLER, so a test can change the controller's behaviour
// between calls. When `record` is set, each call appends one line describing
// itself and all its arguments to that file.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#pragma GCC visibility push(default)
#include "libipmi.h"
#pragma GCC visibility pop

namespace {

// Plays a local IPMI controller: each exported call loads a Controller from the settings file,
// logs itself through record, and only then decides its outcome. Because logging comes before the
// argument checks, refused calls leave a line too. Settings are not kept between calls; what
// persists is the caller's session handle and the connection counter. A send needs a handle that a
// successful create has marked open.
constexpr const char *kControllerVar = "LIBIPMI_SIM_CONTROLLER";

// The defaults apply to keys the file leaves out, so a file of only blank lines and '#' lines
// gives a controller that opens sessions and answers each request with completion 0x00 and no
// data.
struct Controller {
    bool session_ok = true;
    bool request_ok = true;
    uint8_t completion = 0x00;
    std::vector<uint8_t> response; // data after the completion code
    std::string record;            // call log path, empty for none
};

// Incremented before use, so the first session gets 1 and 0 stays free to mean closed. A failed
// create uses up no number.
int next_connection_id = 0;

// The result is a view into the caller's text, not a copy. Stripping '\r' lets files with CRLF
// line ends parse, since getline removes only the '\n'.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<bool> parse_ok_fail(std::string_view v) {
    if (v == "ok") return true;
    if (v == "fail") return false;
    return std::nullopt;
}

std::optional<uint8_t> parse_byte(std::string_view v) {
    // strtoul needs a terminated string, which a string_view does not promise.
    const std::string text(v);
    char *end = nullptr;
    // strtoul sets errno on overflow but never clears it, so an old ERANGE would otherwise reject
    // a good value.
    errno = 0;
    // Base 0 accepts several notations: "31", "0x1f" and "037" all give 31.
    const unsigned long n = std::strtoul(text.c_str(), &end, 0);
    // Empty text would otherwise pass as 0, and must be ruled out before front() is called. The
    // '-' test is needed because strtoul wraps negative numbers, which can land back inside
    // 0..255.
    if (text.empty() || *end != '\0' || errno != 0 || n > 0xff ||
        text.front() == '-')
        return std::nullopt;
    return static_cast<uint8_t>(n);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hex bytes, optionally separated by blanks: "01 02 ff" or "0102ff".
std::optional<std::vector<uint8_t>> parse_hex_bytes(std::string_view v) {
    std::string digits;
    for (char c : v) {
        if (c == ' ' || c == '\t') continue;
        if (hex_digit(c) < 0) return std::nullopt;
        digits += c;
    }
    // Blanks are dropped before pairing, so "1 2" is the single byte 0x12 and "1 2 3" is refused.
    // An empty value yields no bytes.
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(hex_digit(digits[i]) * 16 +
                                             hex_digit(digits[i + 1])));
    return bytes;
}

// Applies one "key=value" line; false when the key or value is not understood.
bool apply_setting(Controller &c, std::string_view key, std::string_view value) {
    if (key == "session" || key == "request") {
        const auto v = parse_ok_fail(value);
        if (!v) return false;
        (key == "session" ? c.session_ok : c.request_ok) = *v;
    } else if (key == "completion") {
        const auto v = parse_byte(value);
        if (!v) return false;
        c.completion = *v;
    } else if (key == "response") {
        auto v = parse_hex_bytes(value);
        if (!v) return false;
        c.response = std::move(*v);
    } else if (key == "record") {
        c.record = std::string(value);
    } else {
        return false;
    }
    return true;
}

// A controller exists only when the variable names a readable, well-formed
// file; anything else is reported on stderr and treated as no controller,
// so that a mistyped test setting fails loudly rather than running defaults.
std::optional<Controller> load_controller() {
    const char *path = std::getenv(kControllerVar);
    if (path == nullptr || *path == '\0') return std::nullopt;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "libipmi stand-in: cannot read %s\n", path);
        return std::nullopt;
    }
    Controller c;
    std::string raw;
    for (int lineno = 1; std::getline(in, raw); ++lineno) {
        // This view points into raw, which the next getline overwrites, so any setting kept longer
        // must be copied out of it.
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        // Only the first '=' splits the line: "record=/tmp/a=b" sets the path "/tmp/a=b".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos ||
            !apply_setting(c, trim(line.substr(0, eq)), trim(line.substr(eq + 1)))) {
            std::fprintf(stderr, "libipmi stand-in: %s:%d: bad setting '%s'\n",
                         path, lineno, std::string(line).c_str());
            return std::nullopt;
        }
    }
    return c;
}

// A logging failure is reported on stderr only; it does not change the result of the call being
// logged.
void record(const Controller &c, std::string line) {
    if (c.record.empty()) return;
    line += '\n';
    const int fd = ::open(c.record.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // One write per line, so lines from several processes never interleave.
    if (fd < 0 || ::write(fd, line.data(), line.size()) !=
                      static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "libipmi stand-in: cannot record to %s\n",
                     c.record.c_str());
    if (fd >= 0) ::close(fd);
}

// A null pointer gives a bare null, distinct from the quoted text "null". Control bytes are
// escaped, a newline as \x0a, so an argument cannot break the one-line record.
std::string quoted(const char *s) {
    if (s == nullptr) return "null";
    std::string out = "\"";
    for (; *s != '\0'; ++s) {
        // Where char is signed, bytes from 0x80 up would be negative and print wrongly as hex
        // without this conversion.
        const unsigned char ch = static_cast<unsigned char>(*s);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += *s;
        } else if (ch < 0x20 || ch >= 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        } else {
            out += *s;
        }
    }
    return out + '"';
}

std::string hex_byte(uint8_t b) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02x", b);
    return text;
}

// Drops each "0x", so the bytes 0x01 0xff become "01ff", a form parse_hex_bytes also accepts.
std::string hex_bytes(const uint8_t *p, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += hex_byte(p[i]).substr(2);
    return out;
}

} // namespace

extern "C" int LIBIPMI_Create_IPMI_Local_Session_Ext(
    IPMI20_SESSION_T *session, char *user_name, char *password,
    uint8_t *privilege, int arg5, int arg6, int arg7, int arg8, int arg9,
    int timeout_s) {
    // Cleared before anything can fail, so every early return leaves the handle closed.
    if (session != nullptr) *session = IPMI20_SESSION_T{};
    const auto controller = load_controller();
    if (!controller) return -1;

    record(*controller,
           "create user=" + quoted(user_name) + " password=" +
               quoted(password) + " privilege=" +
               (privilege ? std::to_string(*privilege) : "null") + " args=" +
               std::to_string(arg5) + "," + std::to_string(arg6) + "," +
               std::to_string(arg7) + "," + std::to_string(arg8) + "," +
               std::to_string(arg9) + " timeout=" + std::to_string(timeout_s));

    if (session == nullptr || !controller->session_ok) return -1;
    session->open = 1;
    session->connection_id = ++next_connection_id;
    return 0;
}

extern "C" int LIBIPMI_Send_RAW_IPMI2_0_Command(
    IPMI20_SESSION_T *session, uint8_t lun, uint8_t netfn_lun,
    uint8_t command, uint8_t *request, uint32_t request_len,
    uint8_t *response, uint32_t *response_len, int timeout_s) {
    const auto controller = load_controller();
    if (!controller) return -1;

    // Built before the response is written, so resp_len shows the caller's capacity rather than
    // the returned length.
    std::string line = "send lun=" + std::to_string(lun) +
                       " netfn_lun=" + hex_byte(netfn_lun) +
                       " cmd=" + hex_byte(command) +
                       " req_len=" + std::to_string(request_len) +
                       " resp_len=" +
                       (response_len ? std::to_string(*response_len) : "null") +
                       " timeout=" + std::to_string(timeout_s);
    if (request_len > 0)
        line += " req=" +
                (request ? hex_bytes(request, request_len) : std::string("null"));
    record(*controller, std::move(line));

    // Zero capacity is refused because the completion code always takes one byte; this also keeps
    // n - 1 below from wrapping.
    if (session == nullptr || !session->open || !controller->request_ok ||
        (request_len > 0 && request == nullptr) || response == nullptr ||
        response_len == nullptr || *response_len == 0)
        return -1;

    // A response longer than the caller's buffer is cut at the buffer's end.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(
        1 + controller->response.size(), *response_len));
    // A non-zero completion code still returns 0: the caller must check this byte itself.
    response[0] = controller->completion;
    // With three data bytes and a capacity of 2, n is min(4, 2) = 2, so one data byte follows the
    // completion code.
    std::copy_n(controller->response.begin(), n - 1, response + 1);
    *response_len = n;
    return 0;
}

extern "C" void LIBIPMI_CloseSession(IPMI20_SESSION_T *session) {
    if (const auto controller = load_controller()) record(*controller, "close");
    // Runs even when no controller loads, so the handle ends up closed either way.
    if (session != nullptr) *session = IPMI20_SESSION_T{};
}
