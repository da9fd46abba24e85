// SPDX-License-Identifier: Apache-2.0
/*
 * libsnmpusers: SNMPv3 user administration for the management controller's
 * net-snmp agent.
 *
 * Everything the library knows lives in files:
 *   /conf/snmp_users.conf     createUser directives and access lines the agent reads
 *   /conf/snmp/snmpd.conf     the agent's persistent store (usmUser lines, oldEngineID)
 *   /conf/snmpcfg.conf        one INI section per user with its four settings
 *   /var/tmp/snmpd.bkup       snapshot of /conf/snmp_users.conf before a change
 *   /var/tmp/snmpd_pwd.bkup   snapshot of /conf/snmp/snmpd.conf before a change
 *   /run/snmpusers.lock       the lock every change holds (see Conventions)
 *   /run/snmpusers.changed    names changed since the last confirmed apply
 *   /run/snmpusers.apply-interrupted
 *                             stands from an apply's stop until the agent,
 *                             started again, was asked
 *   /run/snmpusers.erase-interrupted
 *                             names the user while SNMPEraseUser commits
 *   /run/snmpusers.erased     users erased whom the next apply makes the
 *                             running agent forget (a stop and a start)
 *                             (each used only as a regular 0600 file of the
 *                             library's user with one name, opened without
 *                             following links or blocking; see README)
 *   /conf/libsnmpusers.conf   the library's own settings (agent:address,
 *                             agent:script_timeout_seconds, ...; see README),
 *                             read only as a regular file of root's that group
 *                             and others cannot write, of at most 64 KiB
 *   <libdir>/snmpusers/snmpusers-confirm
 *                             the private helper that asks the agent as a user
 *   /var/.#snmp_users.conf.tmp.<random>
 *                             private scratch file of removeCreateUserEntry, made
 *                             anew (exclusively) at every call; one that a kill
 *                             left behind is removed by the next call
 *
 * Conventions
 *   - Every operation returns 0 on success and -1 on failure unless its comment
 *     says otherwise; a failure also prints one line on standard output (or
 *     hands it to the diagnostics handler). A call that succeeds writes nothing
 *     on standard output or standard error.
 *   - Output. Without a handler, a call that fails prints its line (and any
 *     other its steps said) on standard output (a few on standard error, as
 *     their functions say) when it returns; a call that succeeds prints none of them, and sends each to
 *     syslog (LOG_AUTHPRIV, LOG_WARNING, "libsnmpusers: <operation>: <line>").
 *     A notice, a line the call goes on past whatever its outcome (the library
 *     settings file ignored or a value of it refused, a bad lock file
 *     replaced, iniparser's own complaints about a file), is never printed: it
 *     goes to syslog the same way. SNMPUsersSetDiagnosticHandler sends every
 *     one of these lines to the host's function instead, as it is said.
 *   - Threads. Calls from several threads of one process at once are safe and
 *     exclude each other as calls from several processes do: each call opens
 *     its own descriptor of the lock file, and the per-call state (the
 *     operation running, its lines, its once-per-call notices, the error code)
 *     belongs to the calling thread. The error code is per thread.
 *   - Every change to a file is all-or-nothing: it is written to a temporary file
 *     in the same directory, synced and renamed over the old one. A result of 0
 *     means the change is on disk.
 *   - A rewrite keeps a file's owner and group. The users file and the store hold
 *     passwords: a rewrite clears their group and other bits (a 0644 users file
 *     becomes 0600); the settings file keeps its mode; backups are always 0600.
 *   - A live file under /conf that is a symbolic link is replaced where the link
 *     leads, with the temporary file beside the target, so no old copy keeps a
 *     secret. A link is followed only within directories that others cannot
 *     write; one that leads into such a directory is refused with the line
 *     "<path> is a symbolic link that leads into a directory others can write:
 *     not changed" (and the operation's own line). Links at the backups and in
 *     other world-writable places are replaced, never followed.
 *   - User names are checked before any file is opened: 1 to 32 bytes, each a
 *     printable ASCII character from 0x21 to 0x7E, none of " ' \ # [ ] = ; :
 *     and not starting with '-'. A rejected name prints
 *     "<operation>: invalid user name" and changes nothing.
 *   - Names are compared byte for byte, as the agent compares them ("alice" and
 *     "ALICE" are two users to it), and a store token is read as the agent reads
 *     it: quoted text as it stands, a bare 0x/0X token as the bytes it spells
 *     (so "0x612d62" quoted is the user 0x612d62, bare it is the user a-b).
 *     Directive keywords (createUser, group, view, access, rouser, rwuser,
 *     usmUser) are matched in any case, as the agent matches them. The settings
 *     file cannot keep such users apart (sections are folded to lower case), so
 *     an add of a name that differs only in case from a name that has a
 *     directive, an access block or a store line is refused:
 *     "AddSNMPUserPwd: <name> differs only in case from another user's name",
 *     -1, nothing changed. A settings section alone never conflicts, and a
 *     re-add of the same name never does.
 *   - One lock serialises every change, across threads and processes: each
 *     operation that changes a file (the settings operations, the backups, the
 *     filters, the privacy switch, add, delete, createDefaultSNMPConfFile) and
 *     start_snmp, stop_snmp and reload_snmp hold it until they return;
 *     TavrinSNMPRestart hands it to its background child, which holds it until
 *     the restart has ended, so no change interleaves with the agent's write of
 *     its store at the stop. It is a flock(2) on /run/snmpusers.lock (a tmpfs,
 *     root's, mode 0600; nothing is written to flash): a holder that is killed
 *     releases it at once. A lock file that is not a regular 0600 file of the
 *     library's user is replaced by a new one (made exclusively), with a
 *     notice (see Output), and the call goes on. A call that finds it held waits up to 30 seconds,
 *     then fails with "<operation>: another change still holds
 *     /run/snmpusers.lock after 30 s" and changes nothing; after a second of
 *     waiting it says once "<operation>: waiting for another change, pid
 *     <the holder's>" (an exclusive holder writes its pid into the lock
 *     file; the line goes where every line goes, see Output). Changes that
 *     wait longer than 20 ms get the lock in the order they asked for it
 *     (they queue in /run/snmpusers.queue; a waiter that is killed leaves
 *     the queue at once); within those 20 ms a free lock goes to whoever
 *     takes it. A listing, which takes it shared, does not queue. Reads of one file
 *     (GetSNMPUser, SNMPGetUser, GetEngineID) take no lock: every file is
 *     replaced by rename, so a reader sees the old file or the new one. The
 *     lock is taken once per thread, so a caller's nested call cannot deadlock.
 *     Its descriptor is close-on-exec; the init script must not call this
 *     library (it would wait for the lock its caller holds).
 *   - An add and a delete read each file once, compute every new content, and
 *     then replace each changed file once. What can be refused (a bad name,
 *     password or code, a file that exists but cannot be read, a settings file
 *     that cannot be parsed, a file system without room for the change) is
 *     found before any file changes. The store is replaced before the users
 *     file, so a change stopped between the two leaves the user working as
 *     before or as asked, never without a password.
 *   - The library's only state between calls is the error code of the calling
 *     thread's last operation (SNMPUsersLastError); the memory it keeps is at
 *     most six buffers of its files' size (16 MiB in all), wiped, that the
 *     next change reads and writes its files in. Every exported operation
 *     sets it, to SNMPUSERS_ERROR_NONE when it succeeds; the comment of each
 *     operation names the codes it can give. A -1 prints exactly one line
 *     that names the operation the caller called.
 *   - Every operation that changes a user, the agent's files or the settings
 *     file (the adds, ModUserSnmpdConf, the deletes and removals, the
 *     settings operations, SNMPApplyUsers) sends one syslog line to
 *     LOG_AUTHPRIV at LOG_NOTICE, refused or not: "libsnmpusers:
 *     operation=OP user=NAME <what it asks for> result=ok|failed [error=N
 *     reason="<the line it printed>"] pid=PID uid=UID". Never a password or
 *     a key. A call made inside another exported call is part of the outer
 *     one's line. syslog() is called without openlog(): the caller's ident
 *     and options stay; glibc keeps a /dev/log socket open (close-on-exec)
 *     until the caller's closelog(), and a setlogmask() without LOG_NOTICE
 *     drops the lines. "audit:enabled = no" in /conf/libsnmpusers.conf
 *     turns them off. Reads, InitBackupConf and the agent's actions send
 *     none.
 *   - No operation that changes users touches the agent; each records the
 *     user's name for the next apply to confirm. After every change call
 *     SNMPApplyUsers(): until the agent reads its files again it holds the
 *     user's old keys, and any SET, or its stop, writes them back over its
 *     store, which wins over the directive (a privacy switch reverts, a re-added
 *     user keeps its old password). A reload alone does not close that race.
 *   - Every init-script action the library runs has a time bound
 *     (agent:script_timeout_seconds, 60 s): past it the script's process group
 *     gets SIGTERM, then SIGKILL, and the call returns -1 with "<operation>:
 *     /etc/init.d/netsnmp <action> did not end within <n> s and was ended".
 *   - Every child the library runs (the init script, the confirmation helper,
 *     the background restart) is started without an exit signal and waited
 *     for through a pidfd: a caller that ignores SIGCHLD, sets SA_NOCLDWAIT or
 *     reaps every child with waitpid(-1) in its handler gets the same results,
 *     its handler never runs for the library's children, and no disposition
 *     of the caller's is changed. A child runs with every signal at its
 *     default and none blocked, in a process group of its own, with the
 *     environment PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C and nothing of the
 *     caller's, and with no descriptor but 0 to 2. Its standard output and
 *     error are captured: a call that succeeds prints nothing of them, and a
 *     failed action's line ends with the last line the script wrote
 *     ("stop_snmp: /etc/init.d/netsnmp stop exited 1: <its last line>").
 *     SNMPUsersShowScriptOutput(1) prints the script's output also when it
 *     succeeds. The background restart's output goes to /dev/null.
 *   - The confirmation helper is <the library's directory>/snmpusers/
 *     snmpusers-confirm, the directory taken from the path the kernel
 *     mapped the library from (never from the current directory). Every
 *     directory from / down and the helper itself must be owned by root (or
 *     the caller's own user), writable by neither group nor others, and no
 *     symbolic link; the helper is opened once, checked on that descriptor
 *     and executed through it. A helper that fails a check is not run: the
 *     apply gives -1, APPLY_NOT_CONFIRMED, "<operation>: the confirmation
 *     helper <path> is not run: <reason>".
 *   - Every call has a worst case that follows from the settings in
 *     /conf/libsnmpusers.conf. With W the lock wait (30 s), S one init-script
 *     action (agent:script_timeout_seconds + 2 s to SIGKILL), C one
 *     confirmation ((1 + 2 R) x agent:confirm_timeout_ms + 2 s: the helper
 *     asks every user at once, R rounds of 256 users, one timeout for the
 *     probe and a try and a retry for each round), A agent:apply_attempts,
 *     and P = S + 2 C + A (2 S + C) one apply (also the finish of an apply
 *     a kill interrupted, which only the first holder of the lock does):
 *       a change (add, delete, settings, backups)   W + P and the file work
 *       start_snmp, stop_snmp, reload_snmp          W + P + S
 *       status_snmp                                 P + S
 *       SNMPApplyUsers                              W + P
 *       SNMPCheckAddUser                            W and the file work
 *       TavrinSNMPRestart                           returns at once
 *     With the defaults and up to 256 changed users an apply ends within
 *     12 minutes even when every script action hangs; users whose keys
 *     the agent does not hold cost one confirmation together, not one each.
 *
 * The caller owns every buffer and record it passes; nothing allocated here
 * outlives a call.
 */
#ifndef SNMPUSERS_H
#define SNMPUSERS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "snmpusers_version.h" /* SNMPUSERS_VERSION_MAJOR, _MINOR, _PATCH */

#if defined(__GNUC__)
#define SNMPUSERS_API __attribute__((visibility("default")))
#else
#define SNMPUSERS_API
#endif

#ifdef __cplusplus
#define SNMPUSERS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define SNMPUSERS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Codes ---------------------------------------------------------------- */

/* Public and stored codes: SNMPAddUser, SNMPGetUser and /conf/snmpcfg.conf. */
enum AccessCode {
    SNMP_ACCESS_NONE = 0, /* stored when no rouser/rwuser line was written */
    SNMP_ACCESS_READ_ONLY = 1,
    SNMP_ACCESS_READ_WRITE = 2
};

/* The protocols with their Redfish names; AES-192 and AES-256 are
 * Blumenthal's (store OIDs 1.3.6.1.4.1.14832.1.3 and .4), as net-snmp
 * names them AES-192 and AES-256. */
enum AuthProtocolCode {
    SNMP_AUTH_SHA = 1,     /* HMAC_SHA96 */
    SNMP_AUTH_MD5 = 2,     /* HMAC_MD5 */
    SNMP_AUTH_NONE = 3,    /* None */
    SNMP_AUTH_SHA224 = 4,  /* HMAC128_SHA224 */
    SNMP_AUTH_SHA256 = 5,  /* HMAC192_SHA256 */
    SNMP_AUTH_SHA384 = 6,  /* HMAC256_SHA384 */
    SNMP_AUTH_SHA512 = 7   /* HMAC384_SHA512 */
};

enum PrivProtocolCode {
    SNMP_PRIV_DES = 1,     /* CBC_DES */
    SNMP_PRIV_AES = 2,     /* CFB128_AES128 */
    SNMP_PRIV_NONE = 3,    /* None */
    SNMP_PRIV_AES192 = 4,  /* CFB128_AES192 */
    SNMP_PRIV_AES256 = 5   /* CFB128_AES256 */
};

enum SNMPStatusCode {
    SNMP_STATUS_DISABLED = 0,
    SNMP_STATUS_ENABLED = 1
};

/* Selectors taken by AddSNMPUserPwd and ModUserSnmpdConf. */
enum AccessSelector {
    SNMP_SELECT_READ_ONLY = 0,
    SNMP_SELECT_READ_WRITE = 1
};

enum AuthSelector {
    SNMP_SELECT_AUTH_MD5 = 0,
    SNMP_SELECT_AUTH_SHA = 1,
    SNMP_SELECT_AUTH_NONE = 2,
    SNMP_SELECT_AUTH_SHA224 = 3,
    SNMP_SELECT_AUTH_SHA256 = 4,
    SNMP_SELECT_AUTH_SHA384 = 5,
    SNMP_SELECT_AUTH_SHA512 = 6
};

enum PrivSelector {
    SNMP_SELECT_PRIV_DES = 0,
    SNMP_SELECT_PRIV_AES = 1,
    SNMP_SELECT_PRIV_NONE = 2,
    SNMP_SELECT_PRIV_AES192 = 3,
    SNMP_SELECT_PRIV_AES256 = 4
};

/*
 * A user's four settings in one word, least significant byte first:
 * byte 0 status, byte 1 AccessCode, byte 2 AuthProtocolCode, byte 3 PrivProtocolCode.
 */
typedef uint32_t SNMPUserSettings;

#define SNMP_USER_SETTINGS(status, access, auth, priv)                       \
    ((SNMPUserSettings)(((uint32_t)(uint8_t)(status)) |                      \
                        ((uint32_t)(uint8_t)(access) << 8) |                 \
                        ((uint32_t)(uint8_t)(auth) << 16) |                  \
                        ((uint32_t)(uint8_t)(priv) << 24)))

/* ---- Errors ---------------------------------------------------------------- */

/*
 * Why the calling thread's last operation failed. The value is per thread and
 * the library's only state between calls; each exported operation sets it,
 * SNMPUSERS_ERROR_NONE on success. The numbers never change: later versions
 * add codes at the end.
 */
typedef enum SNMPUsersError {
    SNMPUSERS_ERROR_NONE = 0,
    SNMPUSERS_ERROR_INVALID_ARGUMENT = 1, /* a name, password, code or pointer refused */
    SNMPUSERS_ERROR_NO_SUCH_USER = 2,     /* the user is not there */
    SNMPUSERS_ERROR_CASE_CONFLICT = 3,    /* the user exists under a name that differs in case */
    SNMPUSERS_ERROR_NEEDS_PASSWORD = 4,   /* a change the kept keys cannot follow */
    SNMPUSERS_ERROR_BUSY = 5,             /* another change held the lock past the wait bound */
    SNMPUSERS_ERROR_IO = 6,               /* a file could not be opened, read, parsed or written */
    SNMPUSERS_ERROR_AGENT = 7,            /* the agent's init script failed or could not run */
    SNMPUSERS_ERROR_PLATFORM = 8,         /* the IPMI request or the deciphering failed */
    SNMPUSERS_ERROR_TOO_SMALL = 9,        /* the caller's array holds fewer entries than needed */
    SNMPUSERS_ERROR_APPLY_NOT_CONFIRMED = 10, /* the agent did not answer as the files say, past the bound */
    SNMPUSERS_ERROR_EXISTS = 11,              /* a create-only add found the user (since 6.2) */
    SNMPUSERS_ERROR_AGENT_NOT_RUNNING = 12    /* the agent does not answer at all, nothing holds its port (since 6.2) */
} SNMPUsersError;

/* The code of the calling thread's last exported operation. Changes nothing. */
SNMPUSERS_API SNMPUsersError SNMPUsersLastError(void);

/* A short English text for a code ("no such user"); "unknown error" for a
 * value outside the enum. The text is static; never free it. */
SNMPUSERS_API const char *SNMPUsersErrorText(SNMPUsersError code);

/* The library's version, "MAJOR.MINOR.PATCH", as built. This function and the
 * two above leave the error code as it is. */
SNMPUSERS_API const char *SNMPUsersVersion(void);

/*
 * Where the library's diagnostic lines go (see Output in Conventions). With a
 * handler, every line the library would print or send to syslog as a warning
 * is handed to it instead, at once, on the thread of the call that says it:
 * `operation` is the exported function the caller called (the outer one for a
 * call made inside another; "snmpusers" outside any), `line` the text without
 * its newline, `context` the pointer given here. Both strings live only for
 * the handler's call. A failure's line is among them, so the host sees why a
 * call failed as it is said; a successful call may hand it warnings too.
 * NULL restores standard output and syslog. Safe to call from any thread: a
 * line in flight uses the handler and context that were set together, but a
 * line already on its way when the handler changes may still reach the
 * previous pair, so keep its context alive until calls that were running
 * have returned. The handler may set another handler; it should call no
 * operation of the library (that would run as part of the call whose line it
 * is handling). No password or key is
 * ever in a line. Leaves the error code as it is. Since version SNMPUSERS_6.3.
 */
SNMPUSERS_API void SNMPUsersSetDiagnosticHandler(void (*handler)(const char *operation, const char *line,
                                                                 void *context),
                                                 void *context);

/* ---- Per-user settings file (/conf/snmpcfg.conf) --------------------------- */

/*
 * Section and key names are folded to lower case by the INI library, and
 * sections are looked up without regard to case: "Alice" and "alice" name the
 * same section. A section that appears twice is one section with the keys of
 * both. SetSNMPConfig and DelFromSNMPConfig change the user's section only:
 * every other line stays as it is (the section is written back once, where it
 * first appears; a new one goes at the end). A file with lines the INI library
 * may read in more than one way (continued lines, quoted values, keys before
 * the first section, bytes above 0x7F, NUL bytes) is rewritten whole, as the
 * INI library writes it. A file the INI library refuses is refused: -1, and
 * the file stays as it is.
 */

/* Fills settings[0..3] with status, access, auth and priv of the user's section.
 * 0 when found; -1 when the file cannot be read or has no such section (the
 * array is then left as it was).
 * Errors: INVALID_ARGUMENT, NO_SUCH_USER (no section), IO (no file, or one
 * that cannot be read or parsed). */
SNMPUSERS_API int GetSNMPUser(const char *user_name, unsigned char *settings);

/* Like GetSNMPUser, into four separate bytes. Always returns 0: a user without
 * a section, an unreadable file or an invalid name read as four zeros. Null
 * out-pointers are skipped. The one operation whose error code is set while
 * it returns 0: it tells why the values are zeros.
 * Errors: INVALID_ARGUMENT, NO_SUCH_USER, IO, as GetSNMPUser. */
SNMPUSERS_API int SNMPGetUser(const char *user_name, unsigned char *status,
                              unsigned char *access, unsigned char *auth,
                              unsigned char *priv);

/* Writes the user's section from the settings word. The file must exist
 * (createDefaultSNMPConfFile makes it); -1 otherwise. (An add makes the
 * default file itself when it is missing.) A status of 0 disables the user:
 * the next add, delete or SNMPApplyUsers() gives its block a group without
 * access, and the agent refuses it from that apply on; a status of 1 gives
 * it its block back.
 * Errors: INVALID_ARGUMENT, BUSY, IO. */
SNMPUSERS_API int SetSNMPConfig(const char *user_name, SNMPUserSettings settings);

/* Removes the user's section; 0 also when there was none. -1 when the file
 * cannot be read or written.
 * Errors: INVALID_ARGUMENT, BUSY, IO. */
SNMPUSERS_API int DelFromSNMPConfig(const char *user_name);

/* Replaces /conf/snmpcfg.conf with the single section "root", all values 0.
 * Errors: BUSY, IO. */
SNMPUSERS_API int createDefaultSNMPConfFile(void);

/* Writes an iniparser dictionary owned by the caller to /conf/snmpcfg.conf.
 * The dictionary is neither released nor modified. 0 on success.
 * Errors: INVALID_ARGUMENT (no dictionary), BUSY, IO. */
struct _dictionary_;
SNMPUSERS_API int DumpToIniFile(struct _dictionary_ *dictionary);

/* ---- Agent files and backups ---------------------------------------------- */

/* Snapshots /conf/snmp_users.conf and /conf/snmp/snmpd.conf into
 * /var/tmp/snmpd.bkup and /var/tmp/snmpd_pwd.bkup (mode 0600). Both live files
 * must exist and be writable (without the store, -1 with its open line). A
 * backup only ever holds a complete copy; the store is taken as the agent's
 * last finished save left it. The changes take the same snapshots themselves,
 * and there a missing store is an empty one.
 * Errors: BUSY, IO. */
SNMPUSERS_API int InitBackupConf(void);

/* Writes "0x" and two lower-case hex digits per byte of user_name into out,
 * which must hold 2 * strlen(user_name) + 3 bytes. Any bytes are accepted.
 * -1 for a null pointer. Errors: INVALID_ARGUMENT. */
SNMPUSERS_API int ConvertUserNameToHex(const char *user_name, char *out);

/* ---- Removing a user ------------------------------------------------------ */

/*
 * SNMPDelUser / DelSNMPUser: snapshot the files, remove the user's lines from
 * the agent's store, its settings section and, last, its access block from
 * /conf/snmp_users.conf, each file replaced once. A user without an access
 * block (NO_SUCH_USER), a missing users file, or a settings file that cannot
 * be parsed gives -1 and changes nothing. A missing store (an agent that never
 * ran) holds no users: the rest of the user goes. While the agent saves its
 * store the delete leaves the store to the apply (see the README). A snapshot that cannot be taken is
 * reported with InitBackupConf's line and the delete goes on. Without a
 * settings file the rest of the user goes and the result is -1. A delete
 * stopped midway (a failure, a kill) is finished by the next call.
 *
 * The user's createUser directive is deliberately kept (a later change without
 * a password relies on it). A running agent keeps a deleted user in memory:
 * after the delete and a reload it still authenticates but is refused by access
 * control, it writes the user back into its store when it stops, and every
 * start re-creates it from the directive. To erase a user completely call, in
 * this order:
 *     stop_snmp();
 *     SNMPDelUser(name);            -1 when an earlier delete removed the block
 *     DelUserFromSnmpdConf(name);   the store line the agent wrote back at its stop
 *     removeCreateUserEntry(name);  the directive with the user's master keys
 *                                   (or, written by an earlier version, its
 *                                   password in clear)
 *     InitBackupConf();             fresh snapshots without the directive
 *     start_snmp();
 * With the agent stopped nothing saves the user back; afterwards the agent
 * answers "Unknown user name" and no file holds the user's keys or password.
 * The snapshots hold master keys, not passwords, but a master key lets a
 * client in to this agent as the password does, so the erase still refreshes
 * them.
 * Errors: INVALID_ARGUMENT, NO_SUCH_USER (no access block), BUSY, IO.
 */
SNMPUSERS_API int SNMPDelUser(const char *user_name);
SNMPUSERS_API int DelSNMPUser(const char *user_name);

/* Removes the user's access blocks (group line and user line, with the view
 * and access lines older builds wrote in them) and any lone rouser/rwuser
 * line of the user. 0 when at least one user
 * line went; -1 when none was found or on failure.
 * Errors (this and the three removals below): INVALID_ARGUMENT, NO_SUCH_USER
 * (here only: no user line), BUSY, IO (also a missing file). */
SNMPUSERS_API int DelUserFromSnmpUserConf(const char *user_name);

/* Refreshes the backups, then removes the user's createUser directives. A
 * snapshot that cannot be taken is reported with InitBackupConf's line and
 * the removal goes on all the same (so that nothing planted at a backup path
 * can keep a password on flash); the result is the removal's. */
SNMPUSERS_API int DelUserFromSnmpUserConf_createUser(const char *user_name);

/* Removes the user's createUser directives through a private scratch file in
 * /var (/var/.#snmp_users.conf.tmp.<random>, created exclusively, so nothing
 * that others plant in /var can block or redirect it), moved over the users
 * file with the platform's moveFile. Its failure's lines go to standard error. */
SNMPUSERS_API int removeCreateUserEntry(const char *user_name);

/* Removes every line of the agent's store that names the user (quoted, bare or
 * as its hex name), and the vacmGroup rows that map it to a group. Also the way
 * to remove, with the agent stopped, a user made over SNMP that has no
 * directive and no block. A missing store holds no lines: 0. An agent that
 * saves its store again during each of 10 tries leaves it as it wrote it: -1
 * (IO). The same holds for ModUserSnmpdConf. */
SNMPUSERS_API int DelUserFromSnmpdConf(const char *user_name);

/* ---- Privacy switch ------------------------------------------------------- */

/* Switches the privacy protocol of the user's lines in the agent's store:
 * priv_selector 0 makes them DES, 1 AES, 3 AES-192, 4 AES-256, 2 leaves
 * them. A line whose key is as long as the new protocol's or longer gets the
 * new OID (the agent uses the first bytes of the key); a line whose key is
 * shorter, and a line without a privacy protocol, is dropped, so that the
 * agent derives the key again from the user's createUser directive at its
 * reload. Where a line would be dropped and no directive with a password or a
 * master key is there to derive from, nothing changes and the result is -1:
 * for every selector, including 2 and values out of range, as a line without
 * a privacy protocol is dropped whatever the selector.
 * auth_selector is not used.
 * Errors: INVALID_ARGUMENT, NEEDS_PASSWORD (a key too short or a line without
 * privacy protocol, and nothing to derive from), BUSY, IO. */
SNMPUSERS_API int ModUserSnmpdConf(const char *user_name, int auth_selector,
                                   int priv_selector);

/* ---- Adding and changing a user ------------------------------------------ */

/*
 * SNMPAddUser: add or change a user with the public codes (AccessCode,
 * AuthProtocolCode, PrivProtocolCode). -1 on any rejected code or failure.
 *
 * With a password (8 to 256 printable ASCII characters, space allowed, not
 * the user name itself: "<operation>: the password is the user name") the
 * user's old lines are removed and a fresh createUser directive and access
 * block are appended; the agent derives the keys at its next reload. The
 * directive holds master keys, never the password:
 *     createUser NAME AUTH -m 0xKU PRIV -m 0xKU
 * where KU is the password-to-key result of RFC 3414 A.2 (RFC 7860 for
 * SHA-2): 1,048,576 bytes of the repeated password through the
 * authentication hash. The agent localizes it with its engine ID exactly as
 * it would the password, and skips its own derivation at every reload. A
 * master key lets a client in to this agent as the password does, but it
 * does not give the password away. Directives with passwords in clear, from
 * earlier versions or written by hand, are still recognised, switched and
 * removed; an add with the password rewrites the user with keys. With an
 * empty password the keys in the agent's store are kept, the access block is
 * rewritten for the new access and level, and the privacy protocol is switched
 * when a privacy protocol is asked for. The keys derive from the password
 * with the authentication protocol, so a change without a password that asks
 * for another authentication protocol is refused (-1, nothing changed). A
 * change without a password to a privacy protocol with a longer key (DES and
 * AES hold 16 bytes, AES-192 24, AES-256 32) drops the user's store line and
 * lets the agent derive the longer key from the createUser directive (its
 * master key or password) at the reload; where the user has no such directive it is refused (-1, nothing
 * changed), as the agent could not use the key it holds. The same refusal
 * holds for a change without a password (whatever its privacy protocol) of a
 * user whose store line has no privacy protocol and no such directive: the
 * change would drop that line, the user's only keys. A change without a
 * password of a user that has neither a createUser directive nor a store line
 * is refused ("AddSNMPUserPwd: no such user <name>", -1, nothing changed). A
 * name that differs only in case from another user's is refused (see
 * Conventions).
 * Authentication "none" goes only with privacy "none". The directive carries
 * the privacy key explicitly (from the same password unless
 * SNMPAddUserPasswords gives another): without it the agent reuses the
 * authentication key, too short for AES-192 and AES-256 after MD5, SHA-1 and
 * SHA-224, and creates no user. Each access right and
 * security level gets a group of its own in the users file (incremental,
 * incremental_auth, incremental_noauth, and the same with _ro), so a user of a
 * lower level never opens a higher level's users. The groups' access lines,
 * one per group at its own level, and the two views they name are defined
 * once at the head of the users file, in a part that belongs to no user: snmpusers_read, the whole tree without sysDescr, the process
 * table and the agent's own user, access, target, notification, community
 * and net-snmp configuration tables, and snmpusers_write, a list (sysContact,
 * sysName, sysLocation and enterprises without net-snmp's and UCD-SNMP's
 * subtrees) that the library's setting views:write_allow in
 * /conf/libsnmpusers.conf widens (numeric OIDs, read as numbers), never into
 * what the read view leaves out nor into the never-open list of README (the
 * agent's own controls, its module loader, exec, extend and procfix
 * commands, the DISMAN event and schedule tables). The read view also leaves
 * out the command lines of the agent's exec and procfix lines.
 * So no user can make users or grant rights over SNMP. Every add, delete and
 * apply writes the views where they are missing or out of date, brings
 * blocks of older builds to them (their view lines go), gives their lone
 * rouser/rwuser lines a block, and puts the block of a user whose section
 * says SNMPStatus 0 in a group without access (the agent refuses it; its
 * directive and keys stay). An add writes status 1. Call SNMPApplyUsers()
 * afterwards (see the note at the top).
 * Errors: INVALID_ARGUMENT (name, password, a code or a protocol pair),
 * CASE_CONFLICT, NEEDS_PASSWORD (another authentication protocol without a
 * password), NO_SUCH_USER (a change without a password of a user the agent's
 * files do not hold), BUSY, IO.
 * Why priv is uint8_t here and int in the later calls: this signature is
 * the original ABI (a byte, as the settings file stores the code) and stays
 * as it is so that existing callers keep linking; the calls added since take
 * every code as int. A value above 255 cannot reach SNMPAddUser at all, and
 * each code is checked against the protocol table either way.
 */
SNMPUSERS_API int SNMPAddUser(const char *user_name, const char *password,
                              int access, int auth, uint8_t priv);

/* SNMPAddUser with a privacy password of its own: the directive is
 * "createUser NAME AUTH -m 0xKU PRIV -m 0xKU" with the privacy master key
 * derived from priv_password through the authentication hash. Both passwords
 * follow the same rules. A null or empty priv_password means auth_password
 * for both. A privacy password is refused (-1, nothing changed) with privacy
 * "none" and without an auth_password. Since version SNMPUSERS_6.1.
 * Errors: as SNMPAddUser. */
SNMPUSERS_API int SNMPAddUserPasswords(const char *user_name, const char *auth_password,
                                       const char *priv_password, int access, int auth,
                                       int priv);

/* SNMPAddUserPasswords that only creates: the user is added only if no
 * createUser directive, access block or store line names it (byte for byte;
 * a settings section alone does not count), checked under the same lock as
 * the add, so of two concurrent creates of one name exactly one succeeds.
 * Otherwise -1 with "SNMPCreateUser: <name> exists", nothing changed. The
 * password is required. Since version SNMPUSERS_6.2.
 * Errors: EXISTS, and those of SNMPAddUser. */
SNMPUSERS_API int SNMPCreateUser(const char *user_name, const char *auth_password,
                                 const char *priv_password, int access, int auth, int priv);

/* The same with the selectors (AuthSelector, PrivSelector, AccessSelector).
 * An access selector other than 0 and 1 writes the createUser directive alone
 * and stores access 0: the agent knows the user and grants it nothing.
 * Errors: as SNMPAddUser. */
SNMPUSERS_API int AddSNMPUserPwd(const char *user_name, const char *password,
                                 int auth_selector, int priv_selector,
                                 uint8_t access_selector);

/* Whether password is the user's current one: 1 when the user's createUser
 * directive (the last one, as the agent takes it) holds it, in clear or as
 * the master key derived from it through the directive's authentication
 * hash; 0 when it holds another. Only the authentication secret is compared.
 * -1 with one line when the user has no directive with a password or master
 * key (none at all, or a localized key "-l"), or the users file cannot be
 * read. For a front end that refuses a new password equal to the old one, or
 * checks a password before it rewrites a user. Reads one file, without the
 * lock; changes nothing. Since version SNMPUSERS_6.1.
 * Errors: INVALID_ARGUMENT (name, or a password that is empty or longer than
 * 256), NO_SUCH_USER (nothing to compare with), IO. */
SNMPUSERS_API int SNMPCheckUserPassword(const char *user_name, const char *password);

/* ---- Listing users ---------------------------------------------------------- */

/* Which of a user's records the files hold, and whether they agree. */
enum SNMPUserFlags {
    SNMP_USER_HAS_DIRECTIVE = 1u << 0,    /* a createUser directive in /conf/snmp_users.conf */
    SNMP_USER_HAS_ACCESS = 1u << 1,       /* a rouser/rwuser line in /conf/snmp_users.conf */
    SNMP_USER_IN_STORE = 1u << 2,         /* a usmUser line in the agent's store */
    SNMP_USER_HAS_SETTINGS = 1u << 3,     /* a section in /conf/snmpcfg.conf */
    SNMP_USER_INCONSISTENT = 1u << 4,     /* the files disagree about the user (see SNMPListUsers) */
    SNMP_USER_FOREIGN = 1u << 5,          /* in the store only: no directive and no access block */
    SNMP_USER_NAME_CUT = 1u << 6,         /* the name is longer than the record holds */
    SNMP_USER_NAME_ESCAPED = 1u << 7,     /* the name holds a zero byte: name is its escaped form */
    SNMP_USER_DROPPED_AT_APPLY = 1u << 8, /* the next SNMPApplyUsers drops its store line (a foreign
                                             user; unless the setting store:keep_snmp_rows) */
    SNMP_USER_DISABLED = 1u << 9,         /* its section says SNMPStatus 0: the agent refuses it once
                                             an add, delete or apply has written its block */
    SNMP_USER_CLEAR_PASSWORD = 1u << 10   /* its createUser directive holds a password in clear
                                             (written by an older build or by hand), not master
                                             keys: an add with the password rewrites it */
};

#define SNMP_USER_NAME_SIZE 33 /* SNMP's 32 bytes and a terminator */

/* One user as SNMPListUsers reports it; 44 bytes. */
typedef struct SNMPUserRecord {
    char name[SNMP_USER_NAME_SIZE]; /* as the agent knows it, terminated */
    uint8_t status;                 /* SNMPStatusCode of the section; 0 without one */
    uint8_t access;                 /* AccessCode of the user line; 0 without one */
    uint8_t auth;                   /* AuthProtocolCode the agent uses; 0 when no file says */
    uint8_t priv;                   /* PrivProtocolCode the agent uses; 0 when no file says */
    uint8_t reserved[3];            /* zero */
    uint32_t flags;                 /* SNMPUserFlags */
} SNMPUserRecord;

SNMPUSERS_STATIC_ASSERT(sizeof(SNMPUserRecord) == 44, "SNMPUserRecord is 44 bytes");

/*
 * Lists every user the three files hold into users[0..capacity-1] and sets
 * *count to their number. Built from the users file, the agent's store and the
 * settings file together, under the lock taken shared, so a change still in
 * progress is never seen half done.
 *   - A name with a zero byte in it (a store line's hex name can spell one)
 *     cannot stand in a terminated text: the record holds it escaped, every
 *     byte outside printable ASCII and every backslash as \xNN ("alice\x00"),
 *     with SNMP_USER_NAME_ESCAPED set. No operation takes such a name, and
 *     none on "alice" touches it.
 *   - Names are the agent's, byte for byte (the settings file folds its
 *     section names to lower case; a section is matched to a user ignoring
 *     case). Users come sorted by name, byte for byte (so a change, which
 *     moves the user's lines to the end of the users file, leaves the order
 *     as it was).
 *   - A user is a name the agent's files hold: a createUser directive, a
 *     rouser/rwuser line, a group line of a block or a store line. A section
 *     of the settings file that no agent file names is no user and is not
 *     listed (an add of that name writes it anew).
 *   - access, auth and priv are what the agent does: the user line's access,
 *     the store line's protocols (or the directive's before the agent stored
 *     the user; the section's when neither says). status is the section's.
 *   - The default section [root] is not a user unless the agent's files hold
 *     a user named root (in any case).
 *   - SNMP_USER_INCONSISTENT: a user the files disagree about. A user agrees
 *     when it has keys (a directive or a store line), a user line, and a
 *     section of its own with status 1 whose access and protocols are the
 *     agent's, its user line's security level follows from its protocols, and
 *     its directive and store line name the same protocols. A foreign user is
 *     flagged only when a section claims it. A disabled user (status 0)
 *     agrees when its block is the disabled one, an enabled one when its
 *     block is not: until the next add, delete or apply writes the block, a
 *     change of SNMPStatus is flagged.
 *   - SNMP_USER_DISABLED: the section says SNMPStatus 0 (SetSNMPConfig,
 *     "snmpusers disable"); SNMP_USER_DROPPED_AT_APPLY: a foreign user, whose
 *     store line the next SNMPApplyUsers drops unless the library's setting
 *     store:keep_snmp_rows keeps it.
 * Missing files hold no users. With users NULL and capacity 0 it only counts
 * (0). When more users than capacity are found the result is -1 with *count
 * the number needed and the array untouched.
 * Errors: INVALID_ARGUMENT (null count, or null users with a capacity),
 * TOO_SMALL, BUSY, IO (a file that exists cannot be read, or the settings file
 * cannot be parsed).
 */
SNMPUSERS_API int SNMPListUsers(SNMPUserRecord *users, uint32_t capacity, uint32_t *count);

/* ---- Whole operations on one user (since SNMPUSERS_6.3) -------------------- */

/*
 * Each of these is one change of one user: it runs under the lock (see
 * Conventions), plans every file's new content before it touches one, commits
 * them in an order that a kill cannot leave half done, and records the name
 * for the next SNMPApplyUsers. None of them touches the agent: call
 * SNMPApplyUsers() after it, as after every change. A front end (the tool, a
 * D-Bus service) calls one of them, never a sequence of the older calls.
 */

/*
 * Erases every trace of a user: its access block, its createUser directives,
 * its settings section and its lines in the agent's store. The snapshots
 * (/var/tmp/snmpd.bkup, /var/tmp/snmpd_pwd.bkup) are taken again after the
 * erase, so they no longer hold its keys. A running agent still holds the
 * user in its memory and writes it back into its store when it stops: the
 * name is kept in /run/snmpusers.erased, and the next SNMPApplyUsers takes
 * the stop, edit, start path (only then, and only while such a name is
 * pending), drops the user's store lines with the agent stopped (also with
 * store:keep_snmp_rows), and confirms that the agent answers "Unknown user
 * name". While the erase commits, /run/snmpusers.erase-interrupted names the
 * user; a call killed then leaves it, and the next call of the library that
 * takes the lock for a change (or the apply, or status_snmp) finishes the
 * erase first. The settings section goes only where no user of the agent's
 * files shares it (a name that differs only in case keeps it).
 * Errors: INVALID_ARGUMENT (name), NO_SUCH_USER (no file names the user:
 * "SNMPEraseUser: no such user: <name>"), BUSY, IO (a file cannot be read,
 * parsed or written; the files are as before, or the erase is finished by
 * the next call).
 */
SNMPUSERS_API int SNMPEraseUser(const char *user_name);

/*
 * Disables (enabled 0) or enables (enabled 1) a user, keeping its access,
 * protocols and keys: its section's SNMPStatus is written, and its other
 * settings are kept. A user the agent's files name without a section gets
 * one with the access and protocols the agent uses. A disabled user's block
 * is written by the next SNMPApplyUsers, after which the agent refuses it.
 * Errors: INVALID_ARGUMENT (name, or enabled other than 0 and 1),
 * NO_SUCH_USER (no agent file names the user), BUSY, IO.
 */
SNMPUSERS_API int SNMPSetUserEnabled(const char *user_name, int enabled);

/*
 * New keys for a user, with its access, protocols and status as they are.
 *   auth_password and priv_password given: both keys new.
 *   priv_password NULL: one password for both keys, as SNMPAddUser does.
 *   auth_password NULL (or ""), priv_password given: a new privacy key, and
 *     the directive's authentication key kept as it is.
 *   priv_password "" (auth_password given): a new authentication key, and
 *     the privacy key the directive gives kept as it is.
 * The passwords follow SNMPAddUserPasswords's rules (8 to 256 printable
 * characters, not the user's name). A privacy password for a user without
 * privacy is refused. The keys are written as master keys, the store line
 * the agent derived from the old ones is dropped, and the snapshots are
 * taken again, so that no file keeps the old keys.
 * Errors: INVALID_ARGUMENT (name, a password refused, no password at all,
 * a privacy password without privacy, a user without authentication),
 * NO_SUCH_USER (no createUser directive of the user: nothing holds keys to
 * change), NEEDS_PASSWORD (a key to keep that the directive does not hold
 * as a key or password), BUSY, IO.
 */
SNMPUSERS_API int SNMPChangeUserPasswords(const char *user_name, const char *auth_password,
                                          const char *priv_password);

/*
 * Gives a user read-only (access 1) or read-write (access 2) access, keeping
 * its keys, protocols and status (a disabled user stays disabled).
 * Errors: INVALID_ARGUMENT (name, or an access code other than 1 and 2),
 * NO_SUCH_USER (no agent file names the user), BUSY, IO.
 */
SNMPUSERS_API int SNMPSetUserAccess(const char *user_name, int access);

/*
 * Fills *record with one user as SNMPListUsers would list it, without
 * listing the others: 0, or -1 with NO_SUCH_USER when no agent file names
 * the user (record untouched). The name is compared byte for byte. Reads
 * under the lock taken shared; changes nothing.
 * Errors: INVALID_ARGUMENT (name, or a null record), NO_SUCH_USER, BUSY, IO.
 */
SNMPUSERS_API int SNMPFindUser(const char *user_name, SNMPUserRecord *record);

/* ---- Batches, what waits for an apply, the lock's bound, the check of an add
 *      (since SNMPUSERS_6.3) */

/*
 * SNMPBeginChanges takes the library's lock for the calling thread and keeps
 * it until SNMPEndChanges: every call the thread makes meanwhile (adds,
 * erases, SNMPFindUser, SNMPApplyUsers...) runs inside it, so no other
 * process's change interleaves with a batch (the tool's import checks every
 * user, then adds them all and applies once). The wait for the lock is the
 * usual one (see Conventions and SNMPUsersSetLockWait). A batch is not
 * nested: a second SNMPBeginChanges before the end is refused. A thread that
 * ends, or a process that exits, without SNMPEndChanges releases the lock.
 * SNMPEndChanges without a batch does nothing; it sets no error code.
 * Errors: INVALID_ARGUMENT (a batch already begun), BUSY, IO.
 */
SNMPUSERS_API int SNMPBeginChanges(void);
SNMPUSERS_API void SNMPEndChanges(void);

/* What SNMPPendingUsers says beside the names. */
enum SNMPPendingFlags {
    SNMP_PENDING_EVERY_USER = 1u << 0,        /* the record of changed names cannot tell them all
                                                 (a full /run, its size bound, something not the
                                                 library's at its path): the next apply confirms
                                                 every user */
    SNMP_PENDING_APPLY_INTERRUPTED = 1u << 1, /* /run/snmpusers.apply-interrupted stands: an apply
                                                 was killed with the agent stopped; the next
                                                 change, apply or status_snmp finishes it */
    SNMP_PENDING_ERASE_INTERRUPTED = 1u << 2  /* /run/snmpusers.erase-interrupted stands: an erase
                                                 was killed between two files; the next change
                                                 finishes it */
};

/* One user that waits for an apply; 36 bytes. */
typedef struct SNMPPendingUser {
    char name[SNMP_USER_NAME_SIZE]; /* terminated */
    uint8_t erased;                 /* 1: erased from the files (/run/snmpusers.erased): the next
                                       apply stops the agent so that it forgets the user */
    uint8_t reserved[2];            /* zero */
} SNMPPendingUser;

SNMPUSERS_STATIC_ASSERT(sizeof(SNMPPendingUser) == 36, "SNMPPendingUser is 36 bytes");

/*
 * The users changed since the last confirmed apply (/run/snmpusers.changed)
 * and those erased whom a running agent may still hold
 * (/run/snmpusers.erased), each once, into users[0..capacity-1], with *count
 * their number and *flags the SNMPPendingFlags. Read under the lock taken
 * shared; changes nothing, and finishes no interrupted apply. With users NULL
 * and capacity 0 it only counts; with more than capacity the result is -1,
 * TOO_SMALL, with *count the number needed and the array untouched.
 * Errors: INVALID_ARGUMENT (null count or flags, null users with a
 * capacity), TOO_SMALL, BUSY, IO.
 */
SNMPUSERS_API int SNMPPendingUsers(SNMPPendingUser *users, uint32_t capacity, uint32_t *count,
                                   uint32_t *flags);

/* This thread's bound on waiting for the library's lock, in milliseconds,
 * instead of the 30 s of the Conventions; 0 restores it. A call that passes
 * it fails with BUSY and "<operation>: another change still holds
 * /run/snmpusers.lock after <n> ms". For a reader that must not hang a
 * shell (the tool's list). Sets no error code. */
SNMPUSERS_API void SNMPUsersSetLockWait(uint32_t milliseconds);

/*
 * Whether an add would be accepted now, with nothing written: every check
 * that SNMPCreateUser (create_only 1) or SNMPAddUserPasswords (create_only
 * 0) makes with the same arguments before it writes a file, in the same
 * order, with the same error code and the same line (naming
 * SNMPCheckAddUser): the codes, the name, the passwords and the protocol
 * pair; the agent's files as they are (a name that differs only in case
 * from another user's, a user that exists for a create, a change without a
 * password that the files cannot take); and whether the settings file can
 * be read and take the user's section. 0 when the add would go on to write
 * its files; it may still fail there (a file it cannot write, a full
 * /conf). Reads the files under the lock taken shared (inside
 * SNMPBeginChanges, the batch's), finishes nothing a kill interrupted,
 * records no name for the apply and writes no audit line. For a front end
 * that checks every user of a batch before it adds any: between
 * SNMPBeginChanges and the adds nothing else changes, so what the check
 * accepted the add accepts too (apart from a name twice in the batch, which
 * only the front end sees). create_only other than 0 and 1 is refused
 * ("SNMPCheckAddUser: invalid create_only code <n>").
 * Errors: those of SNMPCreateUser or SNMPAddUserPasswords, BUSY, IO.
 */
SNMPUSERS_API int SNMPCheckAddUser(const char *user_name, const char *auth_password,
                                   const char *priv_password, int access, int auth, int priv,
                                   int create_only);

/* ---- Agent service control ------------------------------------------------ */

/* Run "/bin/sh /etc/init.d/netsnmp start|stop|reload" and wait for it, at most
 * the script bound (see Conventions). 0 only when the script exited 0; otherwise -1 with one line such as
 * "start_snmp: /etc/init.d/netsnmp start exited 1" (a reload of an agent that
 * is not running fails so; a stop of one succeeds, as the script says). When
 * the shell cannot be run the line is the exec-failure line
 * ("start _snmpd:execv failed for snmpd").
 * Errors: AGENT, BUSY. */
SNMPUSERS_API int start_snmp(void);
SNMPUSERS_API int stop_snmp(void);
SNMPUSERS_API int reload_snmp(void);

/* Runs "/bin/sh /etc/init.d/netsnmp status" and waits for it, without the
 * lock (it changes nothing, so it never waits behind a change). The result is
 * the script's exit status, the LSB status codes: 0 the agent runs, 1 to 3 it
 * does not (1 dead with a pid file left, 3 not running), 4 unknown. -1 with
 * one line when the script cannot be run, is killed or passes the bound. A
 * status that finds an apply interrupted with the agent stopped, and the lock
 * free, first finishes that apply (see SNMPApplyUsers); when the finish cannot
 * confirm, the status is -1 with the apply's line and code.
 * Errors: AGENT (a result of -1 or 4 and above), and those of SNMPApplyUsers
 * for a finish that failed. */
SNMPUSERS_API int status_snmp(void);

/*
 * SNMPApplyUsers: brings the running agent in line with the files and proves
 * it. Between a change and the agent's next read of its files the agent
 * still holds the user's old keys; any SET that changes persistent data makes
 * it write its whole store from memory, which puts back the store line a
 * password change, a privacy switch or a delete had removed or switched, and
 * at the next start the store wins over the directive.
 *
 * Under the lock (the init script's actions run inside it):
 *   1. drops from the store every line whose keys or protocols differ from
 *      what the user's createUser directive gives, and reloads the agent (no
 *      outage for other managers);
 *   2. confirms every user changed since the last confirmed apply;
 *   3. where that fails and a SET put such a line back, drops it again and
 *      reloads again;
 *   4. otherwise stops the agent (it saves its memory; no SET reaches it while
 *      it is stopped), edits the store, starts it, and confirms again.
 * Reloads and restarts together are bounded (agent:apply_attempts, 4; the
 * last one a restart). From the stop until the agent, started again, was
 * asked, /run/snmpusers.apply-interrupted stands; a call killed then leaves
 * it, and the next change, apply or status_snmp that takes the lock finishes
 * the apply: edits the files with the agent still stopped, starts it and
 * confirms before the mark goes. When the names file cannot tell every
 * changed name (something not the library's at its path, a full /run, its
 * size bound), the apply confirms every user the users file holds.
 *
 * Confirmed means: the agent at agent:address (udp:127.0.0.1:161), asked
 * over SNMP by net-snmp's own library (in the private helper) as the user
 * and with the keys its directive gives, for sysUpTime.0, gives an
 * authenticated response of any kind (a value or an access error; a user
 * without authentication, a noAuthNoPriv response) where the files hold a
 * directive, a rouser/rwuser line and a settings status other than 0; a
 * refusal (an access error or "Unknown user name") where the directive has
 * no such line or the status is 0; an "Unknown user name" report where no
 * directive and no store line is left. A wrong-digest, unknown-user or
 * decryption report, or no answer, never confirms keys.
 *
 * 0 only when every confirmation passed. An agent that does not answer at
 * all: -1, AGENT_NOT_RUNNING, "SNMPApplyUsers: the agent does not answer at
 * <address>: it is not running; the files hold the change for its next
 * start" (the store is edited, the agent is not started). An agent that
 * holds its port but does not answer (stopped with SIGSTOP, hung or
 * overloaded): -1, APPLY_NOT_CONFIRMED, "SNMPApplyUsers: the agent at
 * <address> does not answer: it is not responding (hung or overloaded); the
 * files hold the change" (it is not restarted). Past the bound:
 * -1, APPLY_NOT_CONFIRMED, "SNMPApplyUsers: the agent does not enforce the
 * files for <name> after <n> reloads and restarts". The init script's status
 * is not asked. The files are the record of the users: a key a manager
 * changed over SNMP (usmUserTable keyChange) is pending too, and the apply
 * puts the directive's key back; the usmUser line of a user that the users
 * file names neither in a createUser directive nor in a block (made over
 * SNMP), and every vacmView, vacmAccess and vacmGroup row, are dropped,
 * unless the library's setting store:keep_snmp_rows keeps them; the agent
 * keeps those in memory across a reload, so their drop takes step 4. The
 * users file is brought to the current form as by an add (the shared views,
 * disabled users' blocks). Use it after every change instead of
 * reload_snmp().
 *
 * Two of its results are no failure of the change, which is saved either way
 * and stays recorded for the next apply:
 *   AGENT_NOT_RUNNING: saved, the agent is not running. The agent takes the
 *     change when it starts; nothing to undo. A front end reports "saved, the
 *     SNMP service is stopped" and may call SNMPApplyUsers again once it
 *     started it (start_snmp), which then confirms.
 *   APPLY_NOT_CONFIRMED: saved, not confirmed. The agent runs but did not
 *     answer as the files say within the bound (a client kept putting old
 *     keys back, or the helper could not ask). A front end reports "saved,
 *     not yet in force" and retries SNMPApplyUsers later; a change call made
 *     meanwhile is applied by the same retry.
 * Every other -1 (BUSY, AGENT, IO) is a failure of the apply: the files hold
 * the change, and the apply may be called again.
 * Errors: BUSY, AGENT (a script action failed, or the helper could not run),
 * AGENT_NOT_RUNNING, APPLY_NOT_CONFIRMED, IO. */
SNMPUSERS_API int SNMPApplyUsers(void);

/* Prints "SNMP RESTART!" and starts "/etc/init.d/netsnmp restart" in the
 * background; returns 0 at once, without waiting for the restart, whose
 * outcome it does not learn. -1 only when the restart could not be started
 * at all. Errors: BUSY, AGENT. */
SNMPUSERS_API int TavrinSNMPRestart(void);

/* With a non-zero `shown`, every init-script action of this process prints
 * the script's output (standard output and error together, its last 4 KiB)
 * on standard output also when it succeeds, as the tool's -v asks; 0, the
 * default, prints it only inside a failed action's line. Sets no error
 * code. */
SNMPUSERS_API void SNMPUsersShowScriptOutput(int shown);

/* ---- The controller's own SNMP configuration ----------------------------- */

#if defined(__GNUC__)
#define SNMPUSERS_PACKED __attribute__((packed))
#else
#define SNMPUSERS_PACKED
#endif

/* The controller's SNMP configuration as it answers it: 106 bytes, packed.
 * The setting bytes are passed through unread. */
typedef struct SNMPUSERS_PACKED SNMPConfigRecord {
    uint8_t setting_0;
    uint8_t setting_1;
    char ro_community[17];  /* 16 enciphered bytes and one passed through */
    char rw_community[17];  /* 16 enciphered bytes and one passed through */
    uint8_t setting_36;
    uint8_t setting_37;
    uint8_t setting_38;
    uint8_t setting_39;
    char user_name[17];     /* plain text */
    char auth_password[24]; /* enciphered; at most 23 characters once deciphered */
    char priv_password[24]; /* enciphered; at most 23 characters once deciphered */
    uint8_t setting_105;
} SNMPConfigRecord;

SNMPUSERS_STATIC_ASSERT(sizeof(SNMPConfigRecord) == 106, "SNMPConfigRecord is 106 bytes");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, setting_1) == 1, "offset 1");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, ro_community) == 2, "offset 2");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, rw_community) == 19, "offset 19");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, setting_36) == 36, "offset 36");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, setting_39) == 39, "offset 39");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, user_name) == 40, "offset 40");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, auth_password) == 57, "offset 57");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, priv_password) == 81, "offset 81");
SNMPUSERS_STATIC_ASSERT(offsetof(SNMPConfigRecord, setting_105) == 105, "offset 105");

/* Asks the controller for its SNMP configuration over a local IPMI session and
 * deciphers the four secrets in place. 0 on success. When no session opens the
 * record is left as it was (-1); when the request fails the record receives the
 * built-in fallback configuration (-1).
 * Errors: INVALID_ARGUMENT (null record), PLATFORM. */
SNMPUSERS_API int TavrinGetSNMPUsercfg(SNMPConfigRecord *snmp_config);

/* ---- Hex text and engine ID ----------------------------------------------- */

/* Value of the two hex digits at text[0..1] (0..255); 255 when either is the
 * terminator. Letters among them are replaced by their upper-case form. */
SNMPUSERS_API int str2int(char *text);

/* Converts hex text to bytes in place, followed by a zero byte; *count gets
 * the number of bytes. Text longer than 511 characters is cut. */
SNMPUSERS_API int charstr2intstr(char *text, int *count);

/* Copies the hex digits of the store's "oldEngineID" line, without "0x", into
 * out (1024 bytes). out is written only when the line is found. -1 for a null
 * pointer. Errors: INVALID_ARGUMENT; IO when the stream cannot be read (the
 * result is then still 0). */
SNMPUSERS_API int GetEngineID(FILE *store, char *out);

/* fclose() that accepts NULL (and then returns 0). str2int, charstr2intstr
 * and FClose set SNMPUSERS_ERROR_NONE. */
SNMPUSERS_API int FClose(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif /* SNMPUSERS_H */
