// SPDX-License-Identifier: Apache-2.0
// The words of the command line and of what the tool prints for the
// library's codes: access rights and protocols, with their Redfish names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace snmpusers_tool {

struct Word {
    const char* option;   // the word the tool's help names
    int code;             // the public code
    const char* shown;    // as show and list print it
    const char* redfish;  // Redfish's name for a protocol; null for access
};

enum class WordKind { access, auth, priv };

// The code of a command-line word, matched ignoring case, '-' and '_': the
// tool's own words, the spellings it prints ("SHA-256", "AES-256",
// "read-only"), net-snmp's ("SHA-512", "AES128") and the Redfish names.
std::optional<int> code_of(WordKind kind, std::string_view word);
// The words the tool offers for a kind, as the help and completion name them.
std::vector<std::string> offered_words(WordKind kind);
// "sha, sha224, ... or none": the offered words of a kind in one line.
std::string choices(WordKind kind);

const Word* entry_of(WordKind kind, int code);
// As printed: "SHA-256"; "not set (0)" or "unknown (N)" for codes without a word.
std::string shown_code(WordKind kind, int code);
// The printed word, or null for a code without one.
const char* word_of(WordKind kind, int code);
const char* status_word(int code);

// MD5 and DES: accepted, but deprecated; the warning names them.
bool is_deprecated(WordKind kind, int code);

}  // namespace snmpusers_tool
