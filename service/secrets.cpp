// SPDX-License-Identifier: Apache-2.0
#include "secrets.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace snmpusersd {
namespace {

// Two passwords, the newline between them and one at the end.
constexpr size_t input_limit = 2 * Secret::max_length + 2;

// The raw input, wiped when it dies.
struct InputBuffer {
    std::array<char, input_limit + 1> bytes{};  // one more, to see input that is too long
    size_t length = 0;
    ~InputBuffer() { explicit_bzero(bytes.data(), bytes.size()); }
};

// Success means the end of input was seen: a writer that sends a whole password but keeps its end
// open still gets timed_out.
SecretsRead read_bounded(int fd, std::chrono::milliseconds bound, InputBuffer& in) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + bound;
    for (;;) {
        // Recomputed on each pass, so a writer that trickles bytes can't stretch the total wait.
        // Less than a millisecond left rounds down to 0 and counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() <= 0) {
            return SecretsRead::timed_out;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (p.revents & POLLNVAL) != 0) {
            return SecretsRead::unreadable;
        }
        if (ready == 0) {
            return SecretsRead::timed_out;
        }
        // There is room for at least one byte here: the array has 515 and length is at most 514. A
        // read of size 0 would return 0 and pass for the end of input.
        const ssize_t n = ::read(fd, in.bytes.data() + in.length, in.bytes.size() - in.length);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            return SecretsRead::unreadable;
        }
        if (n == 0) {
            return SecretsRead::ok;
        }
        in.length += static_cast<size_t>(n);
        if (in.length > input_limit) {
            return SecretsRead::too_long;
        }
    }
}

}  // namespace

// explicit_bzero is used because a plain memset on a dying object may be optimized away.
Secret::~Secret() { explicit_bzero(text_.data(), text_.size()); }

bool Secret::assign(const char* text, size_t length) {
    // Wiping first leaves the secret empty on refusal, and also supplies the terminator, since at
    // most 256 of the 257 bytes are copied over.
    explicit_bzero(text_.data(), text_.size());
    length_ = 0;
    if (length > max_length) {
        return false;
    }
    if (length > 0) {  // an empty view may carry no pointer at all
        std::memcpy(text_.data(), text, length);
    }
    length_ = length;
    return true;
}

// The caller should use out after ok alone: when the second password is too long, the first has
// already been stored.
SecretsRead read_secrets(int fd, std::chrono::milliseconds bound, bool one_only, Secrets& out) {
    InputBuffer in;
    if (const SecretsRead r = read_bounded(fd, bound, in); r != SecretsRead::ok) {
        return r;
    }
    std::string_view text(in.bytes.data(), in.length);
    // A NUL would cut the password short wherever it is later used through c_str().
    if (text.find('\0') != std::string_view::npos) {
        return SecretsRead::malformed;
    }
    // For "abc\nxyz\n" newline is 3, auth is "abc" and priv "xyz\n", which then loses its last
    // newline. Without a newline, auth is the whole text and priv is empty; "abc\n" gives the same
    // result.
    const size_t newline = text.find('\n');
    std::string_view auth = text.substr(0, newline);
    std::string_view priv = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (priv.ends_with('\n')) {
        priv.remove_suffix(1);
    }
    if (priv.find('\n') != std::string_view::npos || (one_only && !priv.empty())) {
        return SecretsRead::malformed;
    }
    if (!out.auth.assign(auth.data(), auth.size()) || !out.priv.assign(priv.data(), priv.size())) {
        return SecretsRead::malformed;
    }
    return SecretsRead::ok;
}

// Returns string literals, so the pointer can travel in a ChangeOutcome from the worker to the
// reply.
const char* describe(SecretsRead outcome) {
    switch (outcome) {
    case SecretsRead::ok:
        return "read";
    case SecretsRead::timed_out:
        return "the secrets descriptor did not reach its end within the bound";
    case SecretsRead::too_long:
        return "the secrets descriptor holds more than two passwords";
    case SecretsRead::malformed:
        return "the secrets are not one or two lines of at most 256 bytes without NUL";
    case SecretsRead::unreadable:
        return "the secrets descriptor cannot be read";
    }
    return "the secrets cannot be read";
}

}  // namespace snmpusersd
