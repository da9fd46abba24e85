// SPDX-License-Identifier: Apache-2.0
#include "words.hpp"

#include <snmpusers.h>

#include <cctype>
#include <span>

namespace snmpusers_tool {
namespace {

// Translates between the words a user types or reads and the library's integer codes, using one
// constant table per kind. Input is normalized and compared with the table's three spellings, then
// with the aliases; output goes the other way, from code to table row to printed word. The help
// texts are built from the same rows, so row order is also the order in which words are offered.
constexpr Word access_words[] = {{"ro", SNMP_ACCESS_READ_ONLY, "read-only", nullptr},
                                 {"rw", SNMP_ACCESS_READ_WRITE, "read-write", nullptr}};
constexpr Word auth_words[] = {
    {"sha", SNMP_AUTH_SHA, "SHA", "HMAC_SHA96"},
    {"sha224", SNMP_AUTH_SHA224, "SHA-224", "HMAC128_SHA224"},
    {"sha256", SNMP_AUTH_SHA256, "SHA-256", "HMAC192_SHA256"},
    {"sha384", SNMP_AUTH_SHA384, "SHA-384", "HMAC256_SHA384"},
    {"sha512", SNMP_AUTH_SHA512, "SHA-512", "HMAC384_SHA512"},
    {"md5", SNMP_AUTH_MD5, "MD5", "HMAC_MD5"},
    {"none", SNMP_AUTH_NONE, "none", "None"}};
constexpr Word priv_words[] = {
    {"aes", SNMP_PRIV_AES, "AES", "CFB128_AES128"},
    {"aes192", SNMP_PRIV_AES192, "AES-192", "CFB128_AES192"},
    {"aes256", SNMP_PRIV_AES256, "AES-256", "CFB128_AES256"},
    {"des", SNMP_PRIV_DES, "DES", "CBC_DES"},
    {"none", SNMP_PRIV_NONE, "none", "None"}};

// Further spellings of the same codes: SHA-1 and AES-128 by their full names.
struct Alias {
    const char* word;
    int code;
};
// Alias words must be stored already normalized, because code_of compares them as they stand;
// "SHA-1" arrives here as "sha1". Aliases are accepted as input but not offered or printed.
constexpr Alias auth_aliases[] = {{"sha1", SNMP_AUTH_SHA}};
constexpr Alias priv_aliases[] = {{"aes128", SNMP_PRIV_AES}};

std::span<const Word> words_of(WordKind kind) {
    switch (kind) {
    case WordKind::access:
        return access_words;
    case WordKind::auth:
        return auth_words;
    case WordKind::priv:
        break;
    }
    // Reached for priv, and also for a value outside the enum. The span views a static array, so
    // pointers into it stay valid for the whole run.
    return priv_words;
}

std::span<const Alias> aliases_of(WordKind kind) {
    switch (kind) {
    case WordKind::access:
        return {};
    case WordKind::auth:
        return auth_aliases;
    case WordKind::priv:
        break;
    }
    return priv_aliases;
}

// Lower case, without '-' and '_': "SHA-256", "sha256" and "Sha_256" are one.
std::string normalized(std::string_view word) {
    std::string out;
    // The unsigned type matters: std::tolower is undefined for negative values other than EOF,
    // which a plain char can hold for non-ASCII bytes.
    for (unsigned char c : word) {
        if (c != '-' && c != '_') {
            out += static_cast<char>(std::tolower(c));
        }
    }
    return out;
}

}  // namespace

std::optional<int> code_of(WordKind kind, std::string_view word) {
    const std::string wanted = normalized(word);
    // Input made only of separators, such as "--", ends up empty here too.
    if (wanted.empty()) {
        return std::nullopt;
    }
    for (const Word& w : words_of(kind)) {
        // The null test must come before the Redfish comparison, since a string_view cannot be
        // built from a null pointer.
        if (wanted == normalized(w.option) || wanted == normalized(w.shown) ||
            (w.redfish != nullptr && wanted == normalized(w.redfish))) {
            return w.code;
        }
    }
    for (const Alias& a : aliases_of(kind)) {
        if (wanted == a.word) {
            return a.code;
        }
    }
    return std::nullopt;
}

std::vector<std::string> offered_words(WordKind kind) {
    std::vector<std::string> out;
    for (const Word& w : words_of(kind)) {
        out.emplace_back(w.option);
    }
    return out;
}

std::string choices(WordKind kind) {
    const auto words = offered_words(kind);
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        // For access this gives "ro or rw"; a single word would get no separator, as the first
        // index is tested first.
        out += i == 0 ? "" : i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

const Word* entry_of(WordKind kind, int code) {
    for (const Word& w : words_of(kind)) {
        if (w.code == code) {
            return &w;
        }
    }
    return nullptr;
}

const char* word_of(WordKind kind, int code) {
    // The access table has no row for this code, so it can be printed while code_of rejects "none"
    // as an access word.
    if (kind == WordKind::access && code == SNMP_ACCESS_NONE) {
        return "none";
    }
    const Word* w = entry_of(kind, code);
    return w != nullptr ? w->shown : nullptr;
}

std::string shown_code(WordKind kind, int code) {
    if (const char* w = word_of(kind, code)) {
        return w;
    }
    // Zero is tested only after the lookup, so a zero code that has a word prints that word.
    return code == 0 ? "not set (0)" : "unknown (" + std::to_string(code) + ")";
}

// Returns null for any other code, so callers must check before using the result as a string.
const char* status_word(int code) {
    return code == SNMP_STATUS_ENABLED ? "enabled" : code == SNMP_STATUS_DISABLED ? "disabled" : nullptr;
}

bool is_deprecated(WordKind kind, int code) {
    return (kind == WordKind::auth && code == SNMP_AUTH_MD5) || (kind == WordKind::priv && code == SNMP_PRIV_DES);
}

}  // namespace snmpusers_tool
