// SPDX-License-Identifier: Apache-2.0
#include "hex_text.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "diagnostics.hpp"
#include "last_error.hpp"
#include "snmpusers.h"

namespace snmpusers {

std::string hex_name(std::string_view name) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    out.reserve(2 + 2 * name.size());
    for (unsigned char c : name) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace snmpusers

namespace {

// A decimal digit counts as itself; anything else as its upper-case form
// minus 55, so that 'A'..'F' give 10..15 (the text is not validated).
unsigned digit_value(char& c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9') {
        return u - '0';
    }
    c = static_cast<char>(std::toupper(u));
    return static_cast<unsigned char>(static_cast<unsigned char>(c) - 55);
}

}  // namespace

extern "C" {

SNMPUSERS_API int ConvertUserNameToHex(const char* user_name, char* out) {
    snmpusers::Operation operation("ConvertUserNameToHex", SNMPUSERS_ERROR_INVALID_ARGUMENT);
    if (user_name == nullptr || out == nullptr) {
        return operation.finish(-1);
    }
    try {
        std::string hex = snmpusers::hex_name(user_name);
        std::memcpy(out, hex.c_str(), hex.size() + 1);
    } catch (...) {
        snmpusers::set_last_error(SNMPUSERS_ERROR_IO);
        return operation.finish(-1);
    }
    return operation.finish(0);
}

SNMPUSERS_API int str2int(char* text) {
    snmpusers::Operation operation("str2int");
    if (text == nullptr || text[0] == '\0') {
        return 255;
    }
    unsigned high = digit_value(text[0]);
    if (text[1] == '\0') {
        return 255;
    }
    unsigned low = digit_value(text[1]);
    return static_cast<int>((high * 16 + low) & 0xFFu);
}

SNMPUSERS_API int charstr2intstr(char* text, int* count) {
    snmpusers::Operation operation("charstr2intstr");
    if (count != nullptr) {
        *count = 0;
    }
    if (text == nullptr) {
        return 0;
    }
    char copy[512];
    if (std::snprintf(copy, sizeof copy, "%s", text) >= static_cast<int>(sizeof copy)) {
        snmpusers::say("charstr2intstr-source buffer truncated\n");
    }
    size_t length = std::strlen(copy);
    size_t stored = 0;
    for (size_t i = 0; i < length; i += 2) {
        char pair[3] = {copy[i], i + 1 < length ? copy[i + 1] : '\0', '\0'};
        text[stored++] = static_cast<char>(str2int(pair));
    }
    text[stored] = '\0';
    if (count != nullptr) {
        *count = static_cast<int>(stored);
    }
    return operation.finish(0);
}

SNMPUSERS_API int GetEngineID(FILE* store, char* out) {
    snmpusers::Operation operation("GetEngineID", SNMPUSERS_ERROR_INVALID_ARGUMENT);
    if (store == nullptr || out == nullptr) {
        return operation.finish(-1);
    }
    // A stream that cannot be read still gives 0; the error code says so.
    if (std::fseek(store, 0, SEEK_SET) != 0) {
        snmpusers::say("error in seeking the  file");
        snmpusers::set_last_error(SNMPUSERS_ERROR_IO);
        return operation.finish_keeping_cause(0);
    }
    static const char keyword[] = "oldEngineID";
    // The keyword, one separator and "0x" come before the digits.
    constexpr size_t value_offset = sizeof keyword - 1 + 3;
    char line[1024];
    for (;;) {
        if (std::fgets(line, sizeof line, store) == nullptr) {
            if (std::ferror(store)) {
                snmpusers::say("error in reading from file");
                snmpusers::set_last_error(SNMPUSERS_ERROR_IO);
            }
            return operation.finish_keeping_cause(0);
        }
        const char* found = std::strstr(line, keyword);
        if (found == nullptr) {
            continue;
        }
        size_t rest = std::strlen(found);
        const char* value = rest > value_offset ? found + value_offset : found + rest;
        size_t n = 0;
        while (value[n] != '\0' && value[n] != '\n') {
            out[n] = value[n];
            ++n;
        }
        out[n] = '\0';
        return operation.finish(0);
    }
}

SNMPUSERS_API int FClose(FILE* stream) {
    snmpusers::Operation operation("FClose");
    return operation.finish(stream == nullptr ? 0 : std::fclose(stream));
}

}  // extern "C"
