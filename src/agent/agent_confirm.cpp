// SPDX-License-Identifier: Apache-2.0
#include "agent_confirm.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "agent_protocols.hpp"
#include "agent_tokens.hpp"
#include "bounded_child.hpp"
#include "change_plan.hpp"
#include "diagnostics.hpp"
#include "file_replace.hpp"
#include "hex_text.hpp"
#include "last_error.hpp"
#include "library_settings.hpp"
#include "line_filter.hpp"
#include "line_reader.hpp"
#include "paths.hpp"
#include "secret_buffers.hpp"
#include "settings_file.hpp"
#include "store_lines.hpp"
#include "trusted_path.hpp"
#include "unique_fd.hpp"
#include "user_mentions.hpp"
#include "user_name.hpp"
#include "users_file_lines.hpp"
#include "usm_keys.hpp"

namespace snmpusers::confirm {
namespace {

constexpr FileMessages confirm_messages{"%s: Could not open %s\n", "%s: Could not read %s\n",
                                        "%s: Could not write %s\n", false, true};

enum class Expect { answers, refused, unknown };

struct Question {
    std::string name;
    Expect expect = Expect::answers;
};

std::string hex_of(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void append_hex(SecretString& out, const usm::SecretBytes& key) {
    static const char digits[] = "0123456789abcdef";
    SecretString hex;
    hex.str().reserve(2 * key.size() + 1);
    for (size_t i = 0; i < key.size(); ++i) {
        hex.str() += digits[key.data()[i] >> 4];
        hex.str() += digits[key.data()[i] & 15];
    }
    out.append(hex.str());
}

// A key given as "-m 0x..." or "-l 0x...": its bytes.
std::optional<usm::SecretBytes> key_bytes(const agent::Token& token) {
    auto value = agent::store_value(token);
    if (!value || value->empty() || token.quoted) {
        return std::nullopt;
    }
    usm::SecretBytes key(value->size());
    std::copy(value->begin(), value->end(), key.data());
    std::fill(value->begin(), value->end(), '\0');
    return key;
}

// The secret of a directive field as the helper takes it: "m" and the master
// key (a passphrase turned into one), or "l" and a localized key.
bool append_secret(SecretString& out, usm::Hash hash, const agent::Token& secret, bool is_key, bool is_localized) {
    std::optional<usm::SecretBytes> key =
        is_key || is_localized ? key_bytes(secret) : usm::password_to_key(hash, secret.value);
    if (!key) {
        return false;
    }
    out.append(is_localized ? " l " : " m ");
    append_hex(out, *key);
    return true;
}

// The helper's line for a GET with the directive's keys, into `line`; false
// when the library cannot tell the keys (a protocol it does not know,
// another engine).
bool question_line(const std::string& name, const std::vector<agent::Token>& directive, SecretString& out) {
    SecretString kept;
    SecretString* line = &kept;
    line->append("user " + hex_of(name));
    if (directive.size() > 2 && agent::is_keyword(directive[1], "-e")) {
        return false;
    }
    const agent::DirectiveFields f = agent::directive_fields(directive);
    if (!f.auth) {
        line->append(" noAuthNoPriv - - - - - -\n");
        out.append(kept.str());
        return true;
    }
    const agent::Protocol* auth = agent::auth_protocol_named(directive[*f.auth].value);
    const auto hash = auth ? usm::hash_of_keyword(auth->keyword) : std::nullopt;
    if (!f.auth_secret || !hash) {
        return false;
    }
    line->append(f.priv ? " authPriv " : " authNoPriv ");
    line->append(auth->keyword);
    if (!append_secret(*line, *hash, directive[*f.auth_secret], f.auth_secret_is_master_key,
                       f.auth_secret_is_localized_key)) {
        return false;
    }
    if (!f.priv) {
        line->append(" - - -\n");
        out.append(kept.str());
        return true;
    }
    const agent::Protocol* priv = agent::priv_protocol_named(directive[*f.priv].value);
    if (priv == nullptr) {
        return false;
    }
    line->append(" ");
    line->append(priv->keyword);
    bool ok = false;
    if (f.priv_secret) {
        const bool localized = f.priv_secret_is_key && agent::is_keyword(directive[*f.priv_secret - 1], "-l");
        ok = append_secret(*line, *hash, directive[*f.priv_secret], f.priv_secret_is_key, localized);
    } else {
        // Without a secret of its own the privacy key is the authentication one.
        ok = append_secret(*line, *hash, directive[*f.auth_secret], f.auth_secret_is_master_key,
                           f.auth_secret_is_localized_key);
    }
    if (!ok) {
        return false;
    }
    line->append("\n");
    out.append(kept.str());
    return true;
}

struct UserFiles {
    std::optional<std::vector<agent::Token>> directive;  // the last one, as the agent reads them
    bool has_user_line = false;
    bool in_store = false;
};

UserFiles user_in_files(const UserName& user, std::string_view users_text, std::string_view store_text) {
    UserFiles found;
    const std::string hex = hex_name(user.view());
    for_each_line(users_text, [&](std::string_view line) {
        if (!agent::may_mention(line, user, "")) {
            return;
        }
        auto tokens = agent::tokenize(line);
        if (agent::is_directive_of(tokens, user)) {
            found.directive = std::move(tokens);
        } else if (agent::is_user_line_of(tokens, user)) {
            found.has_user_line = true;
        }
    });
    for_each_line(store_text, [&](std::string_view line) {
        if (found.in_store || !agent::may_mention(line, user, hex)) {
            return;
        }
        auto tokens = agent::tokenize(line);
        found.in_store = agent::is_usm_user_line(tokens) && agent::is_store_line_of(tokens, user);
    });
    return found;
}

bool disabled_in_settings(std::string_view settings_text, const UserName& user) {
    unsigned char values[4] = {1, 0, 0, 0};
    return settings::read_user_from(settings_text, user, values) && values[0] == 0;
}

// What the agent must answer for `name`, its line appended to `input`;
// nothing when there is nothing to ask.
std::optional<Question> question_for(const std::string& name, const FileText& users, const FileText& store,
                                     const FileText& settings_text, SecretString& input) {
    if (!is_valid_user_name(name)) {
        return std::nullopt;
    }
    auto user = UserName::check(name.c_str(), "");
    const UserFiles files = user_in_files(*user, users.text, store.text);
    Question q;
    q.name = name;
    if (!files.directive) {
        if (files.in_store) {
            return std::nullopt;  // made over SNMP: no business of the files
        }
        q.expect = Expect::unknown;
        input.append("user " + hex_of(name) + " noAuthNoPriv - - - - - -\n");
        return q;
    }
    if (!question_line(name, *files.directive, input)) {
        return std::nullopt;
    }
    q.expect = files.has_user_line && !disabled_in_settings(settings_text.text, *user) ? Expect::answers
                                                                                     : Expect::refused;
    return q;
}

bool gives_what_it_must(Expect expect, std::string_view outcome) {
    switch (expect) {
    case Expect::answers:
        return outcome == "value" || outcome == "refused";
    case Expect::refused:
        return outcome == "refused" || outcome == "unknown-user";
    case Expect::unknown:
        return outcome == "unknown-user";
    }
    return false;
}

// The library's own file as the kernel mapped it (an absolute path with
// every link resolved), found in /proc/self/maps by an address of its code:
// unlike dladdr's name, it never depends on the directory the caller was in
// when it loaded the library.
std::optional<std::string> library_file() {
    const auto here = reinterpret_cast<uintptr_t>(&confirm_users);
    UniqueFd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!maps || !read_all(maps.get(), text)) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for_each_line(text, [&](std::string_view line) {
        unsigned long long begin = 0, end = 0;
        int path_at = 0;
        if (found || std::sscanf(std::string(line.substr(0, 200)).c_str(), "%llx-%llx %*s %*s %*s %*s %n", &begin,
                                 &end, &path_at) < 2 ||
            here < begin || here >= end || path_at <= 0 || static_cast<size_t>(path_at) >= line.size()) {
            return;
        }
        std::string path(line.substr(static_cast<size_t>(path_at)));
        // A library replaced on disk since it was loaded.
        if (constexpr std::string_view deleted = " (deleted)"; path.ends_with(deleted)) {
            path.resize(path.size() - deleted.size());
        }
        if (path.starts_with("/")) {
            found = std::move(path);
        }
    });
    return found;
}

// The helper lies beside the library, in its private directory:
// "<the library's directory>/snmpusers/snmpusers-confirm".
std::optional<std::string> helper_path() {
    auto path = library_file();
    if (!path) {
        return std::nullopt;
    }
    path->resize(path->rfind('/'));
    return *path + "/snmpusers/snmpusers-confirm";
}

// The helper asks every user at once, in rounds of helper_round_size: the
// probe takes one timeout at most, each round a try and its retry. Past
// that and room to start, it is ended.
constexpr size_t helper_round_size = 256;

std::chrono::milliseconds confirmation_bound(size_t questions, long timeout_ms) {
    const long rounds = static_cast<long>((questions + helper_round_size - 1) / helper_round_size);
    return std::chrono::milliseconds(timeout_ms * (1 + 2 * rounds) + 2000);
}

// The environment of the helper: the fixed one of every child, and no
// configuration or MIB of net-snmp's.
char* const* helper_environment() {
    static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char lang[] = "LANG=C";
    static char mibs[] = "MIBS=";
    static char mibdirs[] = "MIBDIRS=/nonexistent";
    static char confpath[] = "SNMPCONFPATH=/nonexistent";
    static char persistent[] = "SNMP_PERSISTENT_DIR=/nonexistent";
    static char home[] = "HOME=/nonexistent";
    static char* const envp[] = {path, lang, mibs, mibdirs, confpath, persistent, home, nullptr};
    return envp;
}

// Runs the helper (opened and checked: `program`) with `input` on its
// standard input (a memory file: the keys never reach a disk, a command line
// or the environment); its output. net-snmp's own diagnostics on its
// standard error mean nothing to the caller and are only kept.
std::optional<std::string> ask_helper(const std::string& helper, int program, std::string_view input,
                                      size_t questions, long timeout_ms) {
    UniqueFd in(::memfd_create("snmpusers-confirm-in", MFD_CLOEXEC));
    UniqueFd out(::memfd_create("snmpusers-confirm-out", MFD_CLOEXEC));
    if (!in || !out || !write_all(in.get(), input) || ::lseek(in.get(), 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    const auto bound = confirmation_bound(questions, timeout_ms);
    ChildIo io;
    io.stdin_fd = in.get();
    io.stdout_fd = out.get();
    io.envp = helper_environment();
    io.program_fd = program;
    ChildRun run = run_bounded({helper.c_str()}, bound, io);
    if (run.end != ChildRun::End::exited) {
        return std::nullopt;
    }
    std::string text;
    if (::lseek(out.get(), 0, SEEK_SET) != 0 || !read_all(out.get(), text)) {
        return std::nullopt;
    }
    return text;
}

// The helper's answer to each question, by the name's hex: a question with
// no line of its own, or a line the helper could not give, was never asked.
std::map<std::string, std::string, std::less<>> answers_by_name(const std::vector<std::string>& lines) {
    std::map<std::string, std::string, std::less<>> answers;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto space = lines[i].find(' ');
        if (space != std::string::npos && space > 0) {
            answers.emplace(lines[i].substr(0, space), lines[i].substr(space + 1));
        }
    }
    return answers;
}

// The outcome of the helper's output for `questions`: confirmed only when
// every question has its own answer and it is what the files say.
Result judge_answers(const std::vector<Question>& questions, const std::string& output) {
    Result result;
    std::vector<std::string> lines;
    for_each_line(output, [&](std::string_view line) { lines.emplace_back(line); });
    if (lines.empty() || (lines[0] != "agent answers" && lines[0] != "agent silent")) {
        say("%s: the confirmation helper could not ask the agent\n", current_operation());
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return result;
    }
    if (lines[0] == "agent silent") {
        result.outcome = Outcome::agent_silent;
        return result;
    }
    const auto answers = answers_by_name(lines);
    result.outcome = Outcome::confirmed;
    for (const Question& question : questions) {
        const auto answer = answers.find(hex_of(question.name));
        if (answer == answers.end() || !gives_what_it_must(question.expect, answer->second)) {
            result.outcome = Outcome::not_confirmed;
            result.first_unconfirmed = question.name;
            return result;
        }
    }
    return result;
}

}  // namespace

Result confirm_users(const std::vector<std::string>& names) {
    Result result;
    FileText users, store, settings_text;
    if (load_file(paths::users_file, users, confirm_messages) == LoadResult::failed ||
        load_file(paths::agent_store, store, confirm_messages) == LoadResult::failed) {
        return result;
    }
    // The settings only tell a disabled user: one that cannot be read holds none.
    if (read_text(paths::settings_file, settings_text.text) != ReadResult::read) {
        settings_text.text.clear();
    }
    const LibrarySettings settings = LibrarySettings::read();
    const std::string address = settings.text("agent:address", "udp:127.0.0.1:161");
    const long timeout_ms = settings.number("agent:confirm_timeout_ms", 1000, 50, 60000);
    if (address.empty() || address.find_first_of(" \t\n") != std::string::npos) {
        say("%s: agent:address in %s is not an address\n", current_operation(), paths::library_settings);
        set_last_error(SNMPUSERS_ERROR_INVALID_ARGUMENT);
        return result;
    }

    std::vector<Question> questions;
    SecretString input;
    input.append("address " + address + "\ntimeout " + std::to_string(timeout_ms) + "\n");
    for (const std::string& name : names) {
        if (auto q = question_for(name, users, store, settings_text, input)) {
            questions.push_back(std::move(*q));
        }
    }
    const auto helper = helper_path();
    if (!helper) {
        say("%s: the confirmation helper is missing beside the library\n", current_operation());
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return result;
    }
    // It gets the users' keys and runs with the caller's rights: only a
    // program no one else could have put there, or swapped since, is run.
    const TrustedOpen program = open_trusted_program(*helper);
    if (!program.fd) {
        say("%s: the confirmation helper %s is not run: %s\n", current_operation(), helper->c_str(),
            program.reason.c_str());
        set_last_error(SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED);
        return result;
    }
    auto output = ask_helper(*helper, program.fd.get(), input.str(), questions.size(), timeout_ms);
    if (!output) {
        say("%s: the confirmation helper could not ask the agent\n", current_operation());
        set_last_error(SNMPUSERS_ERROR_AGENT);
        return result;
    }
    return judge_answers(questions, *output);
}

}  // namespace snmpusers::confirm
