// SPDX-License-Identifier: Apache-2.0
// The settings file through the INI adapter over any content: a write that
// returns 0 reads back, a removal that returns 0 leaves no section, and the
// other sections and keys iniparser read before are still there.
#include <iniparser/iniparser.h>

#include <map>
#include <string>

#include "fuzz_support.hpp"
#include "snmpusers.h"

static int silent(const char*, ...) { return 0; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Comes first because each run overwrites a settings file at an absolute path.
    fuzz::require_sandbox();
    fuzz::quiet();
    iniparser_set_error_callback(silent);  // its complaints about the input
    return 0;
}

namespace {

const char* settings = "/conf/snmpcfg.conf";

using Entries = std::map<std::string, std::string>;

// Flattens the file into one map: a section is stored under its name with an empty value, a key
// under "section:key" as iniparser returns it. Returns false, with out untouched, when iniparser
// cannot load the file.
bool load(Entries& out) {
    dictionary* d = iniparser_load(settings);
    if (d == nullptr) {
        return false;
    }
    for (int s = 0; s < iniparser_getnsec(d); ++s) {
        const char* section = iniparser_getsecname(d, s);
        out[section] = "";
        int n = iniparser_getsecnkeys(d, section);
        if (n <= 0) {
            continue;
        }
        std::vector<const char*> keys(static_cast<size_t>(n));
        if (iniparser_getseckeys(d, section, keys.data()) != nullptr) {
            for (auto* k : keys) {
                const char* value = iniparser_getstring(d, k, "");
                // The strings belong to the dictionary, so they are copied before it is freed. A
                // null value gets a marker, since a std::string cannot be built from a null
                // pointer.
                out[k] = value != nullptr ? value : "<no value>";
            }
        }
    }
    iniparser_freedict(d);
    return true;
}

// iniparser stores section names in lower case, so the user's name has to be folded before it is
// compared with the loaded entries.
std::string lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return s;
}

// Values that survive iniparser's own write and re-read unchanged.
bool plain(const std::string& v) {
    // Unsigned, because std::isalnum is undefined for negative values other than EOF.
    for (unsigned char c : v) {
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) {
            return false;
        }
    }
    return true;
}

void check_others_kept(const Entries& before, const std::string& section) {
    Entries after;
    if (!load(after)) {
        fuzz::fail("the library wrote a settings file iniparser cannot read");
    }
    for (const auto& [key, value] : before) {
        // The colon keeps longer names apart: for section "al" the entry "al:note" is skipped,
        // while "alice:note" is still checked.
        if (key == section || key.rfind(section + ":", 0) == 0) {
            continue;
        }
        auto it = after.find(key);
        if (it == after.end()) {
            fuzz::fail("another section or key went");
        }
        // Other values need only keep their key, since iniparser's quoting and escaping may alter
        // them on a rewrite.
        if (plain(value) && it->second != value) {
            fuzz::fail("another key's value changed");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string name = fuzz::pick_name(input);
    uint32_t word = 0;
    for (int i = 0; i < 4 && !input.empty(); ++i) {
        // The first byte is the lowest: input bytes 1, 2, 3, 4 give 0x04030201. If the input runs
        // out early, the remaining high bytes stay 0.
        word |= static_cast<uint32_t>(static_cast<unsigned char>(input[0])) << (8 * i);
        input.remove_prefix(1);
    }
    fuzz::write_file(settings, input);
    Entries before;
    bool parsable = load(before);
    const std::string section = lower(name);

    int r = SetSNMPConfig(name.c_str(), word);
    if (r == 0) {
        unsigned char got[4] = {0, 0, 0, 0};
        if (GetSNMPUser(name.c_str(), got) != 0) {
            fuzz::fail("written section does not read back");
        }
        for (int i = 0; i < 4; ++i) {
            if (got[i] != static_cast<unsigned char>(word >> (8 * i))) {
                fuzz::fail("written value does not read back");
            }
        }
        // If iniparser could not read the input, there is no earlier state to compare with.
        if (parsable) {
            check_others_kept(before, section);
        }
    } else if (fuzz::read_file(settings) != input) {
        fuzz::fail("a refused write changed the file");
    }

    // The write above may have changed the file, so the removal starts again from the same input,
    // and before still describes it.
    fuzz::write_file(settings, input);
    r = DelFromSNMPConfig(name.c_str());
    if (r == 0) {
        unsigned char got[4];
        if (GetSNMPUser(name.c_str(), got) == 0) {
            fuzz::fail("removed section still there");
        }
        if (parsable) {
            check_others_kept(before, section);
        }
    } else if (fuzz::read_file(settings) != input) {
        fuzz::fail("a refused removal changed the file");
    }
    return 0;
}
