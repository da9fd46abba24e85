// SPDX-License-Identifier: Apache-2.0
// The commands that change users: add, passwd, rekey, change, del.
#include <snmpusers.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "agent_commands.hpp"
#include "cli.hpp"
#include "library_users.hpp"
#include "output.hpp"
#include "password_input.hpp"
#include "words.hpp"

namespace snmpusers_tool {
namespace {

// This path is only tested for existence and quoted in the note below; the reads and writes of a
// user go through the library calls.
constexpr const char* settings_path = "/conf/snmpcfg.conf";

// Three library codes, built by position throughout, so the order access, auth, priv must stay as
// it is. A default Protocols is all zeros, which run_add relies on as the starting point when an
// option is missing.
struct Protocols {
    int access, auth, priv;
};

// The protocols given (the parser has checked their words), the missing
// ones taken from `current`.
Protocols protocols_of(const Args& args, const Protocols& current = {}) {
    // A given word wins over the kept code, and value_or(0) covers a word without a code. With
    // only --priv given to change, access and auth come from the user's record and priv from the
    // word.
    auto given = [](const std::optional<std::string>& word, WordKind kind, int kept) {
        return word ? code_of(kind, *word).value_or(0) : kept;
    };
    return {given(args.access, WordKind::access, current.access), given(args.auth, WordKind::auth, current.auth),
            given(args.priv, WordKind::priv, current.priv)};
}

// The one wording of a user's settings for the success lines of add, passwd, rekey and change, so
// the four read alike.
std::string describe(const Protocols& p) {
    return shown_code(WordKind::access, p.access) + ", auth " + shown_code(WordKind::auth, p.auth) + ", priv " +
           shown_code(WordKind::priv, p.priv);
}

// MD5 and DES still work, but a new user should not get them.
void warn_if_deprecated(const char* context, const Protocols& p) {
    // Each protocol is judged on its own, so both warnings can appear for one user. A warning
    // never stops the command, and run_change passes 0 for a protocol it does not want judged.
    if (is_deprecated(WordKind::auth, p.auth)) {
        warn(context, "MD5 is deprecated; SHA-256 or stronger is the better choice");
    }
    if (is_deprecated(WordKind::priv, p.priv)) {
        warn(context, "DES is deprecated; AES is the better choice");
    }
}

// Called after the library has accepted a change. Only ENOENT brings the note: when access fails
// for another reason, such as a directory that may not be searched, the file may well exist and
// the note would be false. The exit status is not affected.
void note_missing_settings_file(const std::string& name) {
    if (::access(settings_path, F_OK) != 0 && errno == ENOENT) {
        std::printf(
            "note: %s does not exist, so %s's settings are not recorded there "
            "(show and list do not see it)\n",
            settings_path, printable(name).c_str());
    }
}

// What a new password must be, next to the one the user's directive holds.
enum class Previous { any, other, same };

// Whether the password passes that test; says why not.
bool fits_previous(const char* context, const std::string& name, const Secret& password, Previous wanted) {
    // add takes whatever password it is given, so it leaves here without asking the library for a
    // comparison.
    if (wanted == Previous::any) {
        return true;
    }
    // Lines still in the stdio buffer go out before the library call, so that anything written
    // past that buffer during the call cannot overtake them. The same flush stands before the
    // other library calls that change a user.
    std::fflush(stdout);
    // -1: the directive holds nothing to compare with (a localized key).
    const int same = SNMPCheckUserPassword(name.c_str(), password.c_str());
    // The two tests treat -1 differently. A new password passes unless it is known to be the same
    // (1), so an uncomparable directive does not block passwd.
    if (wanted == Previous::other && same == 1) {
        fail(context, "the new password is the same as before; nothing was changed");
        return false;
    }
    // Here the password must be proven the same: both a mismatch and -1 are refused, because rekey
    // would otherwise write keys of a password the user never had.
    if (wanted == Previous::same && same != 1) {
        fail(context, "that is not the password " + printable(name) + "'s createUser line holds; nothing was changed");
        return false;
    }
    return true;
}

// A stand-in password for a user without authentication, which the library
// requires but does not store: any one it accepts (not the user's name).
bool no_auth_password(const std::string& name, Secret& out) {
    // The fixed part is 30 characters, so the text is over the minimum of 8 whatever the name, and
    // differs from the name by being longer. A name of up to 226 characters fits whole; with 227
    // the text is 257 long and loses its last character to the limit of 256.
    const std::string stand_in = "no authentication, no key for " + name;
    return out.assign(stand_in.size() > 256 ? std::string_view(stand_in).substr(0, 256) : stand_in);
}

// Reads the password (and the privacy password, the next line, when asked
// for) and hands them with the protocols to the library; the exit status.
int add_with_password(const char* context, const std::string& name, const Protocols& protocols,
                      bool separate_priv_password, Previous previous = Previous::any, bool create_only = false) {
    // The steps are read, compare, read the privacy password, then write. Each refusal before the
    // write returns with the user's files untouched. Only a return of exit_ok means the library
    // took the change, and the callers print success and apply after that alone.
    Secret password;
    // For a rekey the prompts ask for the current passwords instead of new ones, as the result
    // must be keys of the password already in use.
    const bool rekey = previous == Previous::same;
    const bool no_auth = protocols.auth == SNMP_AUTH_NONE;
    // Only add can arrive here with no authentication, since kept_settings turns such a user away
    // before a password renewal. That is why the comparison with a previous password is skipped on
    // this branch.
    if (no_auth) {
        // No key is made, but the library takes a password to add with.
        if (!no_auth_password(name, password)) {
            fail(context, "the name is too long");
            return exit_usage;
        }
    } else if (!read_password(context,
                              password_prompt(rekey ? Prompt::current
                                              : separate_priv_password ? Prompt::authentication
                                                                       : Prompt::both,
                                              name),
                              separate_priv_password ? "authentication " : "", password) ||
               !fits_previous(context, name, password, previous)) {
        // Reached when the read fails or the comparison refuses; the || order means a password
        // that was not read is never compared. The status handed to the audit is the one the
        // command ends with.
        audit_refusal(context, name, exit_usage);
        return exit_usage;
    }
    // Read strictly after the first password, because from a pipe the authentication password is
    // the first line and the privacy password the second. Without the option it stays unfilled and
    // is not passed on as a privacy password.
    Secret priv_password;
    if (separate_priv_password &&
        !read_password(context, password_prompt(rekey ? Prompt::current_privacy : Prompt::privacy, name),
                       "privacy ", priv_password)) {
        audit_refusal(context, name, exit_usage);
        return exit_usage;
    }
    std::fflush(stdout);
    // Without --replace the library checks and adds under one lock, so two
    // adds of one name never both succeed.
    int result = create_only ? SNMPCreateUser(name.c_str(), password.c_str(),
                                              separate_priv_password ? priv_password.c_str() : nullptr,
                                              protocols.access, protocols.auth, protocols.priv)
                 : separate_priv_password
                     ? SNMPAddUserPasswords(name.c_str(), password.c_str(), priv_password.c_str(), protocols.access,
                                            protocols.auth, protocols.priv)
                     : SNMPAddUser(name.c_str(), password.c_str(), protocols.access, protocols.auth,
                                   static_cast<uint8_t>(protocols.priv));
    // Both are wiped as soon as the library has returned, on success and failure alike, and before
    // any message is put together.
    password.clear();
    priv_password.clear();
    // This can follow from the create-only call, and gets its own message because the user has a
    // way out: the same add with --replace. It is tested before the general failure below, which
    // would otherwise take it.
    if (result != 0 && SNMPUsersLastError() == SNMPUSERS_ERROR_EXISTS) {
        const int status = exit_after_failure();
        fail(context, printable(name) + " exists ('add " + printable(name) +
                          " --replace ...' gives it a new password and settings)");
        return status;
    }
    if (result != 0) {
        const int status = exit_after_failure();
        // The context is a plain char pointer, so it is wrapped in a string_view to compare the
        // text; comparing it directly would compare addresses.
        fail(context, (std::string_view(context) == "add" ? "could not add " : "could not change the password of ") +
                          printable(name));
        return status;
    }
    return exit_ok;
}

// The deprecation warning comes before the password is asked for, so it is seen while nothing has
// been written yet. Only after a successful write do the success line, the note and the apply
// follow.
int run_add(const Args& args) {
    const std::string& name = args.name;
    const Protocols protocols = protocols_of(args);
    warn_if_deprecated("add", protocols);
    // Without --replace the last argument is true and selects the create-only library call; with
    // it, an existing user is overwritten. Nothing is compared with an older password in either
    // case.
    if (int status = add_with_password("add", name, protocols, args.priv_password, Previous::any, !args.replace);
        status != exit_ok) {
        return status;
    }
    std::printf("added %s: %s\n", printable(name).c_str(), describe(protocols).c_str());
    note_missing_settings_file(name);
    return apply_change("add", args);
}

// The settings a new password keeps, or the exit status when the user has
// none to keep.
std::optional<Protocols> kept_settings(const char* context, const SNMPUserRecord& user, int& status) {
    // The tests run from the broadest lack to the narrowest, so the message names the first thing
    // to mend: no access right, then no authentication, then protocols without a known word. A
    // user that passes has three codes fit to be handed back to the library unchanged.
    const std::string name = printable(name_of(user));
    // Set before the tests so that every refusal below carries it. The callers read it only when
    // no settings come back, or overwrite it first.
    status = exit_failed;
    if (user.access == SNMP_ACCESS_NONE) {
        fail(context, name + " has no access right to keep (give it one with 'snmpusers add " + name +
                          " --replace ...')");
    } else if (user.auth == SNMP_AUTH_NONE) {
        fail(context, name + " has no authentication, so no password to change");
    } else if (word_of(WordKind::auth, user.auth) == nullptr || word_of(WordKind::priv, user.priv) == nullptr) {
        fail(context, "the files do not say which protocols " + name + " uses; give them with 'snmpusers add " +
                          name + " --replace ...'");
    } else {
        return Protocols{user.access, user.auth, user.priv};
    }
    return std::nullopt;
}

// passwd and rekey: a password for a user that keeps its settings; passwd
// takes a new one, rekey the one the directive holds in clear. The snapshots
// taken before the change still hold a password in clear that the user's
// directive held: they are taken again.
int renew_password(const char* context, const Args& args, const char* done) {
    // The order is: find the user, check that its directive suits the command, collect the
    // settings to keep, write, retake the snapshots, apply. The record read at the start is used
    // to the end, so it describes the user as it was before the write.
    int status = exit_failed;
    auto user = existing_user(context, args.name, status);
    if (!user) {
        return status;
    }
    // Remembered from the record read before the write, because the write replaces the line this
    // describes, and the step after it still has to know whether old snapshots may hold a
    // password.
    const bool held_in_clear = has(*user, SNMP_USER_CLEAR_PASSWORD);
    const bool rekey = std::string_view(context) == "rekey";
    // Keys cannot be turned back into a password to compare with, so a line without a clear
    // password is refused before anything is read. The exit status is 1, as the help text says.
    if (rekey && !held_in_clear) {
        fail(context, printable(args.name) + "'s createUser line holds master keys already: nothing to rekey");
        return exit_failed;
    }
    auto kept = kept_settings(context, *user, status);
    if (!kept) {
        return status;
    }
    const Previous previous = rekey ? Previous::same : Previous::other;
    if (int result = add_with_password(context, args.name, *kept, args.priv_password, previous);
        result != exit_ok) {
        return result;
    }
    // This must follow the write: snapshots taken earlier would copy the line that still has the
    // clear password. A failure is reported, but the command goes on, since the directive itself
    // has already been rewritten.
    if (held_in_clear && InitBackupConf() != 0) {
        fail(context, "could not take the snapshots again; they still hold the old password in clear");
    }
    std::printf("%s %s, keeping %s\n", done, printable(args.name).c_str(), describe(*kept).c_str());
    // It gets the record from before the write, which tells whether the user was disabled then.
    // When it returns false the command ends before the apply.
    if (!stays_disabled(context, args.name, *user)) {
        return exit_failed;
    }
    return apply_change(context, args);
}

// passwd: new keys from the password(s) read, the rest of the user as the
// library keeps it (access, protocols, status), the snapshots taken again.
// --auth-password and --priv-password each ask for that password alone and
// keep the other key; both ask for both, one a line.
int run_passwd(const Args& args) {
    // All checks that need no password come first, so a request that cannot succeed is refused
    // without a prompt. Only then are the passwords read, in the order authentication, privacy.
    const char* context = "passwd";
    int status = exit_failed;
    auto user = existing_user(context, args.name, status);
    if (!user) {
        return status;
    }
    auto kept = kept_settings(context, *user, status);
    if (!kept) {
        return status;
    }
    // A user without a privacy protocol has no privacy key to renew. It is refused here, even when
    // --auth-password is given as well, rather than after two passwords were typed.
    if (args.priv_password && kept->priv == SNMP_PRIV_NONE) {
        fail(context, printable(args.name) + " has no privacy, so no privacy password");
        audit_refusal(context, args.name, exit_usage);
        return exit_usage;
    }
    // Both the soft and the hard limit become 0 before the first password is read, so a crash from
    // here on leaves no core file with a password in it. The limit holds for the rest of the
    // process and is inherited by its children.
    struct rlimit no_core {
        0, 0
    };
    setrlimit(RLIMIT_CORE, &no_core);
    // Both are false when neither flag or both flags are given. Neither flag: one password is read
    // and serves both keys. Both flags: two lines, one for each key. --auth-password alone reads
    // one line and keeps the privacy key; --priv-password alone reads one line and keeps the
    // authentication key.
    const bool auth_only = args.auth_password && !args.priv_password;
    const bool priv_only = args.priv_password && !args.auth_password;
    Secret password;
    // With --priv-password alone this block is skipped and the password stays unfilled, which is
    // why the call below then passes a null pointer instead of its text. The comparison with the
    // old password applies to the authentication password only.
    if (!priv_only &&
        (!read_password(context,
                        password_prompt(args.auth_password ? Prompt::authentication : Prompt::both, args.name),
                        args.auth_password ? "authentication " : "", password) ||
         !fits_previous(context, args.name, password, Previous::other))) {
        audit_refusal(context, args.name, exit_usage);
        return exit_usage;
    }
    Secret priv_password;
    if (args.priv_password &&
        !read_password(context, password_prompt(Prompt::privacy, args.name), "privacy ", priv_password)) {
        audit_refusal(context, args.name, exit_usage);
        return exit_usage;
    }
    std::fflush(stdout);
    // NULL privacy password: one for both keys; "": the privacy key kept;
    // NULL authentication password: the authentication key kept.
    const int result = SNMPChangeUserPasswords(args.name.c_str(), priv_only ? nullptr : password.c_str(),
                                               args.priv_password ? priv_password.c_str()
                                               : auth_only        ? ""
                                                                  : nullptr);
    // Wiped before the result is looked at, so the failure path does not carry them into its
    // messages.
    password.clear();
    priv_password.clear();
    if (result != 0) {
        status = exit_after_failure();
        fail(context, "could not change the password of " + printable(args.name));
        return status;
    }
    // Follows the same two flags as the call above, so the line names what was really changed:
    // with both flags, or none, it says just password.
    const char* which = priv_only ? "privacy password" : auth_only ? "authentication password" : "password";
    std::printf("changed the %s of %s, keeping %s\n", which, printable(args.name).c_str(),
                describe(*kept).c_str());
    return apply_change(context, args);
}

// The first argument is more than a label for messages: renew_password compares it with this exact
// text to demand the current password, so the two must be kept the same.
int run_rekey(const Args& args) { return renew_password("rekey", args, "wrote master keys for"); }

// Options and record are merged first and the result is checked, not the record alone. A gap in
// the files can thus be filled by the options of the same command.
int run_change(const Args& args) {
    const std::string& name = args.name;
    // Refused before the user is looked up, so a call without options gets this answer even for a
    // name that does not exist.
    if (!args.access && !args.auth && !args.priv) {
        fail("change", "nothing to change (give --access, --auth or --priv)");
        audit_refusal("change", name, exit_usage);
        return exit_usage;
    }
    int status = exit_failed;
    auto user = existing_user("change", name, status);
    if (!user) {
        return status;
    }
    // With --access alone, for example, auth and priv are the codes from the record, and the
    // library is handed the full set of three rather than a difference.
    const Protocols protocols = protocols_of(args, Protocols{user->access, user->auth, user->priv});
    // This is the case of a user deleted with --keep-directive: its record has no access right
    // until --access brings one, and with that option the merged value passes.
    if (protocols.access == SNMP_ACCESS_NONE) {
        fail("change", printable(name) + " has no access right to keep: give --access");
        return exit_usage;
    }
    // A protocol the files do not name can be supplied here, so this is a usage error. In
    // kept_settings the same lack is a plain failure, because its commands have no options for it.
    if (word_of(WordKind::auth, protocols.auth) == nullptr || word_of(WordKind::priv, protocols.priv) == nullptr) {
        fail("change", "the files do not say which protocols " + printable(name) + " uses: give --auth and --priv");
        return exit_usage;
    }
    std::fflush(stdout);
    if (SNMPAddUser(name.c_str(), "", protocols.access, protocols.auth, static_cast<uint8_t>(protocols.priv)) != 0) {
        status = exit_after_failure();
        std::string why;
        // Only this error gets advice added, since changing the authentication protocol cannot be
        // done by this command at all and needs a password read by add.
        if (SNMPUsersLastError() == SNMPUSERS_ERROR_NEEDS_PASSWORD) {
            why = " (a new authentication protocol needs a new password: 'snmpusers add " + printable(name) +
                  " --replace ...')";
        }
        fail("change", "could not change " + printable(name) + why);
        return status;
    }
    std::printf("changed %s: %s\n", printable(name).c_str(), describe(protocols).c_str());
    // Only what was asked for is judged: the kept protocols are passed as 0, so changing the
    // access of a user with MD5 does not bring up its old choice again. The access code is 0
    // because the warning does not look at it.
    warn_if_deprecated("change", Protocols{0, args.auth ? protocols.auth : 0, args.priv ? protocols.priv : 0});
    note_missing_settings_file(name);
    // As with rekey, the record from before the change is what is passed, and a false result ends
    // the command without an apply.
    if (!stays_disabled("change", name, *user)) {
        return exit_failed;
    }
    return apply_change("change", args);
}

// ---- del ------------------------------------------------------------------------

// SIGINT, SIGTERM and SIGHUP held while the erase and its apply run: an
// interrupt then neither leaves a user half erased nor the agent stopped.
// One that came meanwhile stays pending (never delivered) and the command
// ends with 130 once the work is done.
class HeldSignals {
public:
    // Blocking makes the kernel keep the signals pending instead of ending the process. The former
    // mask is saved in the same call, for the destructor to restore and for arrived() to compare
    // with.
    HeldSignals() {
        sigemptyset(&held_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&held_, s);
        }
        sigprocmask(SIG_BLOCK, &held_, &before_);
    }
    // If a signal is pending, restoring the mask would deliver it at once, and its default action
    // would end the process before run_del's exit status could be returned. The block is therefore
    // left in place in that case.
    ~HeldSignals() {
        if (!arrived()) {
            sigprocmask(SIG_SETMASK, &before_, nullptr);
        }
    }
    // A copy would restore the mask when it was destroyed, opening the process to the signals
    // while the original still counts on holding them.
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // A signal that was already blocked before this object existed does not count, as it would not
    // have interrupted the command anyway. The query leaves the signals pending, so it gives the
    // same answer when the destructor asks again.
    bool arrived() const {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            if (sigismember(&pending, s) == 1 && sigismember(&before_, s) == 0) {
                return true;
            }
        }
        return false;
    }

private:
    // held_ is the set of three that is blocked; before_ is the whole mask from before, filled by
    // the constructor.
    sigset_t held_, before_;
};

// 128 + 2, what a shell reports for a command ended by SIGINT. It is returned for SIGTERM and
// SIGHUP too.
constexpr int exit_interrupted = 130;

// The library's erase of one user from every file; the exit status.
int erase_files(const std::string& name) {
    // There is no lookup beforehand: whether the user exists is learned from the failed call. The
    // other failure is worded as not from every file because part of the erase may have been done
    // by then.
    std::fflush(stdout);
    if (SNMPEraseUser(name.c_str()) != 0) {
        const int status = exit_after_failure();
        fail("del", status == exit_no_such_user ? "no such user: " + printable(name)
                                                : "could not erase " + printable(name) + " from every file");
        return status;
    }
    std::printf("erased %s from the files\n", printable(name).c_str());
    return exit_ok;
}

// --keep-directive: the library's delete, which keeps the createUser line.
int delete_keeping_directive(const std::string& name) {
    // Takes the same path as erase_files and returns the same kind of status, so run_del can treat
    // both alike. The success line tells how to erase the remaining line later.
    std::fflush(stdout);
    if (SNMPDelUser(name.c_str()) != 0) {
        const int status = exit_after_failure();
        fail("del", status == exit_no_such_user ? "no such user: " + printable(name)
                                                : "could not delete " + printable(name));
        return status;
    }
    std::printf("deleted %s (its createUser line is kept; 'del %s' erases it)\n", printable(name).c_str(),
                printable(name).c_str());
    return exit_ok;
}

// Each name in turn, then one apply for them all: with a user the running
// agent holds, the apply stops the agent, drops what it wrote back and
// starts it again, once for the whole batch. The exit status is the first
// failure's, else the apply's.
int run_del(const Args& args) {
    // Declared first so that its scope covers every erase and the apply. It is destroyed only
    // after the return value has been chosen.
    HeldSignals held;
    int first_failure = exit_ok;
    bool any_changed = false;
    // A failed name does not stop the loop. For a, b and c where b does not exist, a and c are
    // erased, first_failure becomes 3, the apply runs once and the command returns 3.
    for (const std::string& name : args.users) {
        const int status = args.keep_directive ? delete_keeping_directive(name) : erase_files(name);
        any_changed = any_changed || status == exit_ok;
        if (status != exit_ok && first_failure == exit_ok) {
            first_failure = status;
        }
    }
    // When no name succeeded, the agent is not touched and this counts as exit_ok; some earlier
    // failure then decides the status.
    const int applied = any_changed ? apply_change("del", args) : exit_ok;
    std::fflush(stdout);
    // Asked only now, after the apply, so the whole batch is finished even if the signal came at
    // the first name. The 130 takes precedence over both a failed name and a failed apply.
    if (held.arrived()) {
        fail("del", "interrupted; the erase was finished first");
        return exit_interrupted;
    }
    return first_failure != exit_ok ? first_failure : applied;
}

// Shared by the help of add and rekey. passwd has its own text, because there --priv-password
// means the privacy password alone and not a second line.
constexpr const char* password_text =
    "The password is read from standard input, never from the command line: one\n"
    "line from a pipe or file (the newline is not part of it), or typed twice\n"
    "without echo at a terminal. 8 to 256 printable characters, not the user's\n"
    "name. It serves for both keys unless --priv-password is given (then the next\n"
    "line is the privacy password).\n";

// The leading newline makes an empty line between this and the paragraph it is appended to, so
// that text has to end in a newline itself. del words its own ending, as its apply can restart the
// agent.
constexpr const char* applied_text =
    "\nThe change is then applied to the running agent (see 'agent apply'), unless\n"
    "--no-apply is given.";

}  // namespace

// Each flag is bound to a member of commands.args(), which is how the run functions get to see
// what was parsed. The texts put together at run time are static, so the pointers from c_str()
// stay valid after this function returns.
void register_user_commands(Commands& commands) {
    // It starts from a std::string because two char pointers cannot be joined with +. The lists of
    // protocols come from choices(), so they follow the word tables instead of being repeated
    // here.
    static const std::string add_text = std::string(
        "Adds the user NAME. A user that exists is refused (exit status 9) unless\n"
        "--replace is given, which gives it the new password and settings.\n") +
        password_text +
        "With --auth none no password is read: the user has no keys.\n"
        "\n"
        "AUTH: " + choices(WordKind::auth) + "; PRIV: " + choices(WordKind::priv) + ".\n"
        "The spellings show and list print (SHA-256, AES-256), net-snmp's and the\n"
        "Redfish names are taken too: HMAC_MD5, HMAC_SHA96, HMAC128_SHA224,\n"
        "HMAC192_SHA256, HMAC256_SHA384, HMAC384_SHA512; CBC_DES, CFB128_AES128,\n"
        "CFB128_AES192, CFB128_AES256. --auth none goes with --priv none. MD5 and DES\n"
        "are accepted with a warning: they are deprecated. AES-192 and AES-256 are\n"
        "net-snmp's AES-192 and AES-256 (Blumenthal), not AES-192-C and AES-256-C.\n" +
        applied_text;
    CLI::App& add = commands.add("add", "add a user (password from standard input)", add_text.c_str(), run_add);
    commands.user_name(add);
    commands.protocols(add, true);
    commands.priv_password(add);
    // Leaving this out is what makes run_add ask for the create-only call.
    add.add_flag("--replace", commands.args().replace, "replace a user that exists");
    commands.no_apply(add);

    static const std::string passwd_text =
        std::string("Gives the user NAME a new password and keeps its access and protocols.\n"
                    "The password is read from standard input, never from the command line: one\n"
                    "line from a pipe or file (the newline is not part of it), or typed twice\n"
                    "without echo at a terminal. 8 to 256 printable characters, not the user's\n"
                    "name, not the one it has. It serves for both keys; --priv-password changes\n"
                    "the privacy password alone and --auth-password the authentication password\n"
                    "alone, keeping the other key; with both the first line is the\n"
                    "authentication password and the next the privacy password.\n") +
        "Exit status 3 when there is no such user.\n" + applied_text;
    CLI::App& passwd =
        commands.add("passwd", "give a user a new password (from standard input), keeping its settings",
                     passwd_text.c_str(), run_passwd);
    commands.user_name(passwd);
    passwd.add_flag("--auth-password", commands.args().auth_password,
                    "a new authentication password alone; the privacy key is kept (both flags: one line each)");
    // Sets the same args member that run_add reads, but with another meaning: here it limits the
    // change to the privacy key unless --auth-password is given too. That is why it has its own
    // description.
    passwd.add_flag("--priv-password", commands.args().priv_password,
                    "a new privacy password alone; the authentication key is kept (both flags: one line each)");
    commands.no_apply(passwd);

    static const std::string rekey_text =
        std::string("Rewrites the createUser line of the user NAME, which still holds its password\n"
                    "in clear (written by an older build, or by hand; list marks it), with the\n"
                    "master keys of that password, keeping its access and protocols, and takes\n"
                    "the snapshots again so that no file holds the password any more.\n") +
        password_text + "Exit status 3 when there is no such user, 1 when its line holds keys already.\n" +
        applied_text;
    CLI::App& rekey = commands.add("rekey", "write master keys for a user whose password is still in clear",
                                   rekey_text.c_str(), run_rekey);
    commands.user_name(rekey);
    // For rekey this announces that the current privacy password differs from the authentication
    // one and follows on the second line.
    commands.priv_password(rekey);
    commands.no_apply(rekey);

    static const std::string change_text =
        std::string("Changes the user NAME without a new password: its keys are kept, and of its\n"
                    "access and protocols only those given change; the others stay as they are.\n"
                    "Its privacy protocol is switched when one is given (a longer key, as\n"
                    "AES-128 to AES-256, is derived again by the agent from the user's\n"
                    "createUser line; without one the change is refused). A new\n"
                    "authentication protocol needs a new password ('add NAME --replace').\n"
                    "Nothing is read from standard input. Also gives a user deleted with\n"
                    "--keep-directive its access back, with --access. Exit status 3 when there\n"
                    "is no such user.\n") +
        applied_text;
    CLI::App& change = commands.add("change", "change what is given, keeping the keys and the rest",
                                    change_text.c_str(), run_change);
    commands.user_name(change);
    commands.protocols(change, false);
    commands.no_apply(change);

    CLI::App& del = commands.add(
        "del", "erase users; --keep-directive only deletes them",
        "Erases each user NAME from every file: its access lines, its keys in the\n"
        "agent's store, its settings and its createUser line, and takes the\n"
        "snapshots again; then applies the change once for all the names: where\n"
        "the running agent knows a user, the apply stops it (it writes the users it\n"
        "holds back into its store), drops the users' store lines and starts it\n"
        "again, one restart for the batch; a stopped agent stays stopped (exit\n"
        "status 5). The agent then answers \"Unknown user name\". A user that is\n"
        "nowhere is exit status 3 (the other names are erased; with none erased the\n"
        "agent is left alone). Ctrl-C, SIGTERM\n"
        "and SIGHUP wait until the erase and the apply are done; the exit status\n"
        "is then 130.\n"
        "\n"
        "With --no-apply the files only: the agent is neither stopped nor started;\n"
        "the next 'agent apply' (or change) makes a running agent forget the user.\n"
        "\n"
        "With --keep-directive the user's access lines, keys in the store and\n"
        "settings go, and its createUser line is kept (a later 'change --access'\n"
        "gives the user its access back); a running agent keeps knowing the user and\n"
        "refuses its requests once the delete is applied, which follows unless\n"
        "--no-apply is given.",
        run_del);
    // del takes a list of names and run_del walks args.users, whereas the other commands in this
    // function take a single name.
    commands.user_names(del);
    // The option is kept in a variable because --purge below needs it to declare that the two
    // exclude each other.
    CLI::Option* keep =
        del.add_flag("--keep-directive", commands.args().keep_directive, "keep the user's createUser line");
    // Asks for what del does by default; its effect is that the parser refuses it together with
    // --keep-directive.
    del.add_flag("--purge", commands.args().purge, "erase completely (what del does without --keep-directive)")
        ->excludes(keep);
    commands.no_apply(del);
}

}  // namespace snmpusers_tool
