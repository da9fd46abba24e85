// SPDX-License-Identifier: Apache-2.0
#include "fuzz_support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fuzz {

// The environment check comes first, so nothing is created outside the sandbox; the directories
// must exist before write_file can create files in them.
void require_sandbox() {
    if (std::getenv("SNMPUSERS_SANDBOXED") == nullptr) {
        std::fprintf(stderr, "fuzz targets write /conf and /var: run them through tests/reliability/fuzz/run\n");
        std::exit(2);
    }
    std::filesystem::create_directories("/conf/snmp");
    std::filesystem::create_directories("/var/tmp");
}

void write_file(const char* path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A file that cannot be opened reads as empty text, so callers cannot tell it from an empty one.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each line keeps its newline, so joining the lines gives back the text exactly: "a\nb" becomes
// "a\n" and "b", and empty text gives no lines.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// The first byte chooses: below 200 it picks a fixed name (10 % 8 = 2 gives "bob_1"), otherwise it
// sets how many of the following bytes form the name, from 1 for 200 to 56 for 255. The name can
// be empty when the input runs out or a zero byte comes first.
std::string pick_name(std::string_view& data) {
    static const char* fixed[] = {"alice", "a", "bob_1", "x-y.z", "al", "3", "NULL", "usmUser"};
    if (data.empty()) {
        return "alice";
    }
    unsigned char choice = static_cast<unsigned char>(data[0]);
    data.remove_prefix(1);
    if (choice < 200) {
        return fixed[choice % (sizeof fixed / sizeof fixed[0])];
    }
    size_t length = std::min<size_t>(choice - 199, data.size());
    std::string name(data.substr(0, length));
    data.remove_prefix(length);
    return name.substr(0, name.find('\0'));  // what a C caller passes
}

std::string hex_of(std::string_view name) {
    static const char digits[] = "0123456789abcdef";
    std::string hex = "0x";
    // Unsigned, so that bytes from 0x80 up do not give a negative index.
    for (unsigned char c : name) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Matches each line of `after` to the earliest equal line left in `before`, so order and
// duplicates count: {a, b, a} to {b, a} passes, {a, b} to {b, a} does not.
bool only_lines_removed(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    size_t j = 0;
    for (const auto& line : after) {
        while (j < before.size() && before[j] != line) {
            ++j;
        }
        if (j == before.size()) {
            return false;
        }
        ++j;
    }
    return true;
}

std::vector<std::string> agent_tokens(std::string_view line) {
    std::vector<std::string> tokens;
    size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    for (;;) {
        while (i < line.size() && space(line[i])) {
            ++i;
        }
        if (i >= line.size() || line[i] == '#') {
            return tokens;
        }
        std::string token;
        if (line[i] == '"' || line[i] == '\'') {
            char quote = line[i++];
            while (i < line.size() && line[i] != quote) {
                // A backslash that ends the line escapes nothing and stays in the token.
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token += line[i++];
            }
            // Steps over the closing quote, or adds 0 when the line ended without one.
            i += i < line.size();
        } else {
            while (i < line.size() && !space(line[i])) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                }
                token += line[i++];
            }
        }
        tokens.push_back(std::move(token));
    }
}

// Only standard output is redirected; fail still reports on standard error.
void quiet() {
    static bool done = false;
    if (!done) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        done = true;
    }
}

void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fuzz
