// SPDX-License-Identifier: Apache-2.0
#include "settings_text.hpp"

#include "ini_adapter.hpp"

namespace snmpusers::settings {
namespace {

std::string key_of(const UserName& user, const char* key) {
    return user.str() + ":" + key;
}

Edit edit_of(std::string_view current, std::string text) {
    if (text == current) {
        return {EditStatus::unchanged, {}};
    }
    return {EditStatus::changed, std::move(text)};
}

bool load(std::string_view text, ini::Dictionary& dictionary) {
    return ini::parse(text, dictionary) == ini::LoadStatus::loaded;
}

// Expects a dictionary that holds the user's section: without it all four bytes would be 0, the
// default for a missing key. Values above 255 keep only their low byte.
void read_values(const _dictionary_* dictionary, const UserName& user, unsigned char out[4]) {
    for (size_t i = 0; i < setting_keys.size(); ++i) {
        out[i] = static_cast<unsigned char>(
            ini::get_int(dictionary, key_of(user, setting_keys[i]).c_str(), 0));
    }
}

}  // namespace

// The order matches setting_keys: 0x04030201 gives 1, 2, 3, 4, with 1 for SNMPStatus.
std::array<unsigned, 4> split_settings(uint32_t settings) {
    return {settings & 0xFFu, (settings >> 8) & 0xFFu, (settings >> 16) & 0xFFu,
            (settings >> 24) & 0xFFu};
}

std::string section_text(std::string_view name, const std::array<unsigned, 4>& values) {
    std::string text = "[" + std::string(name) + "]\n";
    for (size_t i = 0; i < setting_keys.size(); ++i) {
        text += std::string(setting_keys[i]) + "=" + std::to_string(values[i]) + "\n";
    }
    return text + "\n";
}

namespace whole_file {

Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings) {
    ini::Dictionary dictionary;
    if (!load(current, dictionary)) {
        return {EditStatus::unparsable, {}};
    }
    auto values = split_settings(settings);
    bool present = ini::find_entry(dictionary.get(), user.c_str());
    // Keys are set only in a section that exists. For a new user the dictionary stays as loaded,
    // and section_text supplies the section after the dump.
    if (present) {
        for (size_t i = 0; i < setting_keys.size(); ++i) {
            ini::set_string(dictionary.get(), key_of(user, setting_keys[i]).c_str(),
                            std::to_string(values[i]).c_str());
        }
    }
    std::string text;
    if (!ini::dump(dictionary.get(), text)) {
        return {EditStatus::unwritable, {}};
    }
    if (!present) {
        // The dictionary as it was, then the new section in its text form.
        text += section_text(user.view(), values);
    }
    return edit_of(current, std::move(text));
}

// The whole file passes through the dump here, so a file not yet in the dump's form counts as
// changed even when the user had no section.
Edit plan_remove_user(std::string_view current, const UserName& user) {
    ini::Dictionary dictionary;
    if (!load(current, dictionary)) {
        return {EditStatus::unparsable, {}};
    }
    ini::delete_section(dictionary.get(), user.c_str());
    std::string text;
    if (!ini::dump(dictionary.get(), text)) {
        return {EditStatus::unwritable, {}};
    }
    return edit_of(current, std::move(text));
}

// False covers both a file that does not load and a user without a section; `out` is then left as
// it was.
bool read_user_from(std::string_view text, const UserName& user, unsigned char out[4]) {
    ini::Dictionary dictionary;
    if (!load(text, dictionary) || !ini::find_entry(dictionary.get(), user.c_str())) {
        return false;
    }
    read_values(dictionary.get(), user, out);
    return true;
}

}  // namespace whole_file

// The section alone where the scan is certain, the whole file where not.
Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings) {
    // Only an uncertain scan leaves this empty. An unparsable or unwritable result of the splice
    // is returned as it is, without a second try on the whole file.
    if (auto edit = splice::plan_write_user(current, user, settings)) {
        return std::move(*edit);
    }
    return whole_file::plan_write_user(current, user, settings);
}

Edit plan_remove_user(std::string_view current, const UserName& user) {
    if (auto edit = splice::plan_remove_user(current, user)) {
        return std::move(*edit);
    }
    return whole_file::plan_remove_user(current, user);
}

bool read_user_from(std::string_view text, const UserName& user, unsigned char out[4]) {
    // The test is whether there is an answer, not what it is: a false from the splice ends the
    // read here, and only an empty result goes on to the whole file.
    if (auto found = splice::read_user_from(text, user, out)) {
        return *found;
    }
    return whole_file::read_user_from(text, user, out);
}

}  // namespace snmpusers::settings
