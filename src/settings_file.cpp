#include "settings_file.hpp"

#include <array>
#include <string>

#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "ini_adapter.hpp"
#include "paths.hpp"

namespace snmpusers::settings {
namespace {

constexpr std::array<const char*, 4> keys = {"SNMPStatus", "SNMPAccess", "AUTHProtocol",
                                             "PrivProtocol"};

std::string key_of(const UserName& user, const char* key) {
    return user.str() + ":" + key;
}

// The text form of a section: "[name]", four "key=value" lines, an empty line.
std::string section_text(std::string_view name, const std::array<unsigned, 4>& values) {
    std::string text = "[" + std::string(name) + "]\n";
    for (size_t i = 0; i < keys.size(); ++i) {
        text += std::string(keys[i]) + "=" + std::to_string(values[i]) + "\n";
    }
    return text + "\n";
}

std::array<unsigned, 4> split(uint32_t settings) {
    return {settings & 0xFFu, (settings >> 8) & 0xFFu, (settings >> 16) & 0xFFu,
            (settings >> 24) & 0xFFu};
}

Result load_for_change(ini::Dictionary& dictionary, const char* operation) {
    switch (ini::load(paths::settings_file, dictionary)) {
    case ini::LoadStatus::loaded:
        return Result::ok;
    case ini::LoadStatus::missing:
        return Result::missing;
    case ini::LoadStatus::read_failed:
    case ini::LoadStatus::unparsable:
        say(messages::settings_read, operation, paths::settings_file);
        return Result::failed;
    }
    return Result::failed;
}

// Writes `text` over the settings file; `open_message` is printed when the
// new file cannot be created, the generic write message when it cannot be
// written.
Result replace_settings(std::string_view text, const char* operation, const char* open_message) {
    AtomicFile file(paths::settings_file, FileMode::keep_target);
    if (!file.open()) {
        if (open_message != nullptr) {
            say(open_message, paths::settings_file);
        } else {
            say(messages::settings_write, operation, paths::settings_file);
        }
        return Result::failed;
    }
    if (!file.write(text) || !file.commit()) {
        say(messages::settings_write, operation, paths::settings_file);
        return Result::failed;
    }
    return Result::ok;
}

// The dictionary with the user's section written, as INI text.
bool write_section(_dictionary_* dictionary, const UserName& user, uint32_t settings, std::string& text) {
    auto values = split(settings);
    if (ini::find_entry(dictionary, user.c_str())) {
        for (size_t i = 0; i < keys.size(); ++i) {
            ini::set_string(dictionary, key_of(user, keys[i]).c_str(), std::to_string(values[i]).c_str());
        }
        return ini::dump(dictionary, text);
    }
    // The dictionary as it was, then the new section in its text form.
    if (!ini::dump(dictionary, text)) {
        return false;
    }
    text += section_text(user.view(), values);
    return true;
}

}  // namespace

Edit plan_write_user(std::string_view current, const UserName& user, uint32_t settings) {
    ini::Dictionary dictionary;
    Edit edit{EditStatus::unparsable, {}};
    if (ini::parse_text(current, dictionary) == ini::LoadStatus::loaded &&
        write_section(dictionary.get(), user, settings, edit.text)) {
        edit.status = edit.text == current ? EditStatus::unchanged : EditStatus::changed;
    }
    return edit;
}

Edit plan_remove_user(std::string_view current, const UserName& user) {
    ini::Dictionary dictionary;
    Edit edit{EditStatus::unparsable, {}};
    if (ini::parse_text(current, dictionary) == ini::LoadStatus::loaded) {
        if (!ini::find_entry(dictionary.get(), user.c_str())) {
            edit.status = EditStatus::unchanged;
            return edit;
        }
        ini::delete_section(dictionary.get(), user.c_str());
        if (ini::dump(dictionary.get(), edit.text)) {
            edit.status = EditStatus::changed;
        }
    }
    return edit;
}

std::string default_file_text() { return section_text("root", {0, 0, 0, 0}); }

bool read_user(const UserName& user, unsigned char out[4]) {
    ini::Dictionary dictionary;
    if (ini::load(paths::settings_file, dictionary) != ini::LoadStatus::loaded ||
        !ini::find_entry(dictionary.get(), user.c_str())) {
        return false;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        out[i] = static_cast<unsigned char>(ini::get_int(dictionary.get(), key_of(user, keys[i]).c_str(), 0));
    }
    return true;
}

Result write_user(const UserName& user, uint32_t settings) {
    ini::Dictionary dictionary;
    if (Result loaded = load_for_change(dictionary, "SetSNMPConfig"); loaded != Result::ok) {
        return loaded;
    }
    auto values = split(settings);
    std::string text;
    const char* open_message = nullptr;
    if (ini::find_entry(dictionary.get(), user.c_str())) {
        for (size_t i = 0; i < keys.size(); ++i) {
            ini::set_string(dictionary.get(), key_of(user, keys[i]).c_str(),
                            std::to_string(values[i]).c_str());
        }
        if (!ini::dump(dictionary.get(), text)) {
            say(messages::settings_write, "SetSNMPConfig", paths::settings_file);
            return Result::failed;
        }
    } else {
        // The dictionary as it was, then the new section in its text form.
        if (!ini::dump(dictionary.get(), text)) {
            say(messages::settings_write, "SetSNMPConfig", paths::settings_file);
            return Result::failed;
        }
        text += section_text(user.view(), values);
        open_message = messages::settings_append_open;
    }
    return replace_settings(text, "SetSNMPConfig", open_message);
}

Result remove_user(const UserName& user) {
    ini::Dictionary dictionary;
    if (Result loaded = load_for_change(dictionary, "DelFromSNMPConfig"); loaded != Result::ok) {
        return loaded;
    }
    ini::delete_section(dictionary.get(), user.c_str());
    std::string text;
    if (!ini::dump(dictionary.get(), text)) {
        say(messages::settings_write, "DelFromSNMPConfig", paths::settings_file);
        return Result::failed;
    }
    return replace_settings(text, "DelFromSNMPConfig", nullptr);
}

bool write_default_file() {
    return replace_settings(default_file_text(), "createDefaultSNMPConfFile",
                            messages::settings_default_open) == Result::ok;
}

bool write_dictionary(const _dictionary_* dictionary, const char* operation) {
    std::string text;
    // A null dictionary fails without a message, unlike the failures below.
    if (dictionary == nullptr) {
        return false;
    }
    // The dump goes to memory first, so when it fails the settings file has not been opened yet.
    if (!ini::dump(dictionary, text)) {
        say(messages::settings_write, operation, paths::settings_file);
        return false;
    }
    return replace_settings(text, operation, nullptr) == Result::ok;
}

}  // namespace snmpusers::settings
