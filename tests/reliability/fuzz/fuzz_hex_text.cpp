// SPDX-License-Identifier: Apache-2.0
// The hex utilities over any text: str2int, charstr2intstr, GetEngineID and
// ConvertUserNameToHex stay inside their buffers (the sanitizers watch) and
// give what their contracts say.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "snmpusers.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const std::string c_text = text.substr(0, text.find('\0'));

    // str2int reads the two characters at the start of a terminated text.
    std::vector<char> two(c_text.begin(), c_text.end());
    two.push_back('\0');
    int v = str2int(two.data());
    if (v < 0 || v > 255) {
        fuzz::fail("str2int out of range");
    }

    // charstr2intstr converts in place: one byte per pair, then a zero.
    std::vector<char> buffer(c_text.begin(), c_text.end());
    buffer.push_back('\0');
    int count = -1;
    charstr2intstr(buffer.data(), &count);
    size_t expected = (std::min<size_t>(c_text.size(), 511) + 1) / 2;
    if (count != static_cast<int>(expected) || buffer[static_cast<size_t>(count)] != '\0') {
        fuzz::fail("charstr2intstr count");
    }

    // GetEngineID over the text as a store, into exactly 1024 bytes.
    FILE* store = fmemopen(text.data(), text.size(), "r");
    if (store != nullptr) {
        std::vector<char> out(1024, 'X');
        out[1023] = 'E';
        GetEngineID(store, out.data());
        if (std::memchr(out.data(), '\0', out.size()) == nullptr && out[0] != 'X') {
            fuzz::fail("GetEngineID left no terminator");
        }
        std::fclose(store);
    }

    // ConvertUserNameToHex into exactly 2 * strlen + 3 bytes.
    std::vector<char> hex(2 * c_text.size() + 3);
    if (ConvertUserNameToHex(c_text.c_str(), hex.data()) != 0 || std::strlen(hex.data()) != 2 * c_text.size() + 2) {
        fuzz::fail("ConvertUserNameToHex");
    }
    return 0;
}
