// SPDX-License-Identifier: Apache-2.0
#include "agent_protocols.hpp"

#include <cstring>
#include <vector>

#include "ascii_case.hpp"

namespace snmpusers::agent {

namespace {

// The protocols, with the agent's names for each in the order it tries them
// (measured with net-snmp 5.9.3: a word is taken for the first of these names
// it begins, ignoring case).
struct Named {
    const char* name;
    size_t protocol;  // index into the protocol list
};

// MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512.
constexpr Protocol auth_protocols[] = {
    {"MD5", ".1.3.6.1.6.3.10.1.1.2", 0, 2, 16},      {"SHA", ".1.3.6.1.6.3.10.1.1.3", 1, 1, 20},
    {"SHA-224", ".1.3.6.1.6.3.10.1.1.4", 3, 4, 28},  {"SHA-256", ".1.3.6.1.6.3.10.1.1.5", 4, 5, 32},
    {"SHA-384", ".1.3.6.1.6.3.10.1.1.6", 5, 6, 48},  {"SHA-512", ".1.3.6.1.6.3.10.1.1.7", 6, 7, 64},
};
// The numbers are positions in auth_protocols, not selectors or codes: SHA-256 is 3 here, with
// selector 4 and code 5. Reordering that list means renumbering this one. The order here settles
// short words: "SHA-" passes over SHA and SHA1 and is taken for SHA-1.
constexpr Named auth_names[] = {
    {"MD5", 0},     {"SHA", 1},     {"SHA1", 1},    {"SHA-1", 1},   {"SHA-224", 2}, {"SHA224", 2},
    {"SHA-256", 3}, {"SHA256", 3},  {"SHA-384", 4}, {"SHA384", 4},  {"SHA-512", 5}, {"SHA512", 5},
};

// DES, AES-128, Blumenthal's AES-192 and AES-256 (the library writes
// these), and Reeder's AES-192 and AES-256 (recognised only).
constexpr Protocol priv_protocols[] = {
    {"DES", ".1.3.6.1.6.3.10.1.2.2", 0, 1, 16},
    {"AES", ".1.3.6.1.6.3.10.1.2.4", 1, 2, 16},
    {"AES-192", ".1.3.6.1.4.1.14832.1.3", 3, 4, 24},
    {"AES-256", ".1.3.6.1.4.1.14832.1.4", 4, 5, 32},
    {"AES-192-C", ".1.3.6.1.4.1.9.12.6.1.1", -1, 0, 24, true},
    {"AES-256-C", ".1.3.6.1.4.1.9.12.6.1.2", -1, 0, 32, true},
};
// Positions in priv_protocols, as above. "AES1" is longer than AES and so matches AES128, while
// "AES-192-C" cannot be the start of AES-192 and goes on to entry 4.
constexpr Named priv_names[] = {
    {"DES", 0},     {"AES", 1},       {"AES128", 1}, {"AES-128", 1},   {"AES-192", 2}, {"AES192", 2},
    {"AES-256", 3}, {"AES256", 3},    {"AES-192-C", 4}, {"AES192C", 4}, {"AES-256-C", 5}, {"AES256C", 5},
};

template <size_t N>
const Protocol* of_selector(const Protocol (&protocols)[N], int selector) {
    for (const auto& p : protocols) {
        // The Reeder entries share selector -1; without the first test, a lookup of -1 would
        // return one of them.
        if (p.selector >= 0 && p.selector == selector) {
            return &p;
        }
    }
    return nullptr;
}

// Compares the whole OID, leading dot included. The Reeder entries are found here as well, so a
// caller may get a protocol with selector -1 and code 0.
template <size_t N>
const Protocol* of_oid(const Protocol (&protocols)[N], std::string_view oid) {
    for (const auto& p : protocols) {
        if (p.oid == oid) {
            return &p;
        }
    }
    return nullptr;
}

template <size_t N, size_t M>
const Protocol* named(const Protocol (&protocols)[N], const Named (&names)[M], std::string_view word) {
    // An empty word is the start of every name and would otherwise be taken for the first one, MD5
    // or DES.
    if (word.empty()) {
        return nullptr;
    }
    for (const auto& n : names) {
        std::string_view name = n.name;
        // The name must begin with the word, not the word with the name: "sha5" matches SHA512,
        // but "SHA-512x" matches nothing.
        if (ascii_istarts_with(name, word)) {
            return &protocols[n.protocol];
        }
    }
    return nullptr;
}

}  // namespace

// The selector 2, which stands for none in the protocol rows, is in neither list, so both selector
// lookups return nullptr for it.
const Protocol* auth_protocol_of_selector(int selector) { return of_selector(auth_protocols, selector); }
const Protocol* priv_protocol_of_selector(int selector) { return of_selector(priv_protocols, selector); }
const Protocol* auth_protocol_of_oid(std::string_view oid) { return of_oid(auth_protocols, oid); }
const Protocol* priv_protocol_of_oid(std::string_view oid) { return of_oid(priv_protocols, oid); }
const Protocol* auth_protocol_named(std::string_view word) { return named(auth_protocols, auth_names, word); }
const Protocol* priv_protocol_named(std::string_view word) { return named(priv_protocols, priv_names, word); }

namespace {

// Built on the first call and constant from then on, so the row pointers the lookups return stay
// valid. It holds 31 rows: one without authentication, and for each of the 6 hashes one without
// privacy and 4 with it.
const std::vector<ProtocolRow>& protocol_rows() {
    // Every authentication protocol with every privacy protocol the library
    // writes and with none; no authentication only with no privacy.
    static const std::vector<ProtocolRow> rows = [] {
        std::vector<ProtocolRow> all;
        all.push_back({2, priv_none_selector, nullptr, nullptr, auth_none_code, priv_none_code});
        for (const auto& auth : auth_protocols) {
            all.push_back({auth.selector, priv_none_selector, auth.keyword, nullptr, auth.code, priv_none_code});
            for (const auto& priv : priv_protocols) {
                // Leaves out the Reeder entries, so that no row can offer a protocol the library
                // only recognises.
                if (priv.selector >= 0) {
                    all.push_back({auth.selector, priv.selector, auth.keyword, priv.keyword, auth.code, priv.code});
                }
            }
        }
        return all;
    }();
    return rows;
}

}  // namespace

// A pair outside the table gives nullptr: (2, 1), privacy without authentication, has no row.
const ProtocolRow* find_protocol_row(int auth_selector, int priv_selector) {
    for (const auto& row : protocol_rows()) {
        if (row.auth_selector == auth_selector && row.priv_selector == priv_selector) {
            return &row;
        }
    }
    return nullptr;
}

// Codes are numbered apart from selectors, so the two lookups are not interchangeable: SHA with
// AES is (1, 1) by selectors and (1, 2) by codes. No two rows share a pair of codes.
const ProtocolRow* find_protocol_row_of_codes(unsigned char auth_code, unsigned char priv_code) {
    for (const auto& row : protocol_rows()) {
        if (row.auth_code == auth_code && row.priv_code == priv_code) {
            return &row;
        }
    }
    return nullptr;
}

Level level_of(const ProtocolRow& row) {
    // 3 is the none code on both sides. Since the table has no row with privacy alone, a privacy
    // code other than 3 implies authentication too.
    if (row.auth_code == 3 && row.priv_code == 3) {
        return Level::noauth;
    }
    return row.priv_code == 3 ? Level::auth : Level::priv;
}

}  // namespace snmpusers::agent
