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
 *   /var/snmp_users.conf.tmp  scratch file of removeCreateUserEntry
 *
 * Conventions
 *   - Every operation returns 0 on success and -1 on failure unless its comment
 *     says otherwise; a failure also prints one line on standard output.
 *   - Every change to a file is all-or-nothing: it is written to a temporary file
 *     in the same directory, synced and renamed over the old one. A result of 0
 *     means the change is on disk.
 *   - User names are checked before any file is opened: 1 to 32 bytes, each a
 *     printable ASCII character from 0x21 to 0x7E, none of " ' \ # [ ] = ; :
 *     and not starting with '-'. A rejected name prints
 *     "<operation>: invalid user name" and changes nothing.
 *   - Nothing is locked and no state is kept between calls: callers serialise all
 *     operations that change users, across threads and processes.
 *   - No operation here restarts or reloads the agent. After every change call
 *     reload_snmp(); only then stop or restart the agent. The agent writes the
 *     users it holds in memory over its store when it stops, so a change followed
 *     directly by a stop or restart is lost (a privacy switch reverts, a re-added
 *     user keeps its old password).
 *
 * The caller owns every buffer and record it passes; nothing allocated here
 * outlives a call.
 */
#ifndef SNMPUSERS_H
#define SNMPUSERS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(__GNUC__)
#define SNMPUSERS_API __attribute__((visibility("default")))
#else
#define SNMPUSERS_API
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

enum AuthProtocolCode {
    SNMP_AUTH_SHA = 1,
    SNMP_AUTH_MD5 = 2,
    SNMP_AUTH_NONE = 3
};

enum PrivProtocolCode {
    SNMP_PRIV_DES = 1,
    SNMP_PRIV_AES = 2,
    SNMP_PRIV_NONE = 3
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
    SNMP_SELECT_AUTH_NONE = 2
};

enum PrivSelector {
    SNMP_SELECT_PRIV_DES = 0,
    SNMP_SELECT_PRIV_AES = 1,
    SNMP_SELECT_PRIV_NONE = 2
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
 * array is then left as it was). */
SNMPUSERS_API int GetSNMPUser(const char *user_name, unsigned char *settings);

/* Like GetSNMPUser, into four separate bytes. Always returns 0: a user without
 * a section, an unreadable file or an invalid name read as four zeros. Null
 * out-pointers are skipped. */
SNMPUSERS_API int SNMPGetUser(const char *user_name, unsigned char *status,
                              unsigned char *access, unsigned char *auth,
                              unsigned char *priv);

/* Writes the user's section from the settings word. The file must exist
 * (createDefaultSNMPConfFile makes it); -1 otherwise. */
SNMPUSERS_API int SetSNMPConfig(const char *user_name, SNMPUserSettings settings);

/* Removes the user's section; 0 also when there was none. -1 when the file
 * cannot be read or written. */
SNMPUSERS_API int DelFromSNMPConfig(const char *user_name);

/* Replaces /conf/snmpcfg.conf with the single section "root", all values 0. */
SNMPUSERS_API int createDefaultSNMPConfFile(void);

/* Writes an iniparser dictionary owned by the caller to /conf/snmpcfg.conf.
 * The dictionary is neither released nor modified. 0 on success. */
struct _dictionary_;
SNMPUSERS_API int DumpToIniFile(struct _dictionary_ *dictionary);

/* ---- Agent files and backups ---------------------------------------------- */

/* Snapshots /conf/snmp_users.conf and /conf/snmp/snmpd.conf into
 * /var/tmp/snmpd.bkup and /var/tmp/snmpd_pwd.bkup (mode 0600). Both live files
 * must exist and be writable. A backup only ever holds a complete copy. */
SNMPUSERS_API int InitBackupConf(void);

/* Writes "0x" and two lower-case hex digits per byte of user_name into out,
 * which must hold 2 * strlen(user_name) + 3 bytes. Any bytes are accepted. */
SNMPUSERS_API int ConvertUserNameToHex(const char *user_name, char *out);

/* ---- Removing a user ------------------------------------------------------ */

/*
 * SNMPDelUser / DelSNMPUser: snapshot the files, remove the user's access block
 * from /conf/snmp_users.conf, its lines from the agent's store and its settings
 * section. The result is the first failing step's result; a user without an
 * access block stops the chain with -1 and leaves the store and settings alone.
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
 *     removeCreateUserEntry(name);  the directive, with the password in clear
 *     InitBackupConf();             fresh snapshots, without the password
 *     start_snmp();
 * With the agent stopped nothing saves the user back; afterwards the agent
 * answers "Unknown user name" and no file holds the password.
 */
SNMPUSERS_API int SNMPDelUser(const char *user_name);
SNMPUSERS_API int DelSNMPUser(const char *user_name);

/* Removes the user's access blocks (group line, view and access lines, user
 * line) and any lone rouser/rwuser line of the user. 0 when at least one user
 * line went; -1 when none was found or on failure. */
SNMPUSERS_API int DelUserFromSnmpUserConf(const char *user_name);

/* Refreshes the backups, then removes the user's createUser directives. */
SNMPUSERS_API int DelUserFromSnmpUserConf_createUser(const char *user_name);

/* Removes the user's createUser directives through /var/snmp_users.conf.tmp.
 * Diagnostics go to standard error. */
SNMPUSERS_API int removeCreateUserEntry(const char *user_name);

/* Removes every line of the agent's store that names the user (quoted, bare or
 * as its hex name). */
SNMPUSERS_API int DelUserFromSnmpdConf(const char *user_name);

/* ---- Privacy switch ------------------------------------------------------- */

/* Switches the privacy protocol of the user's lines in the agent's store:
 * priv_selector 0 makes them DES, 1 AES, 2 leaves them. The user's lines
 * without a privacy protocol are dropped. auth_selector is not used. */
SNMPUSERS_API int ModUserSnmpdConf(const char *user_name, int auth_selector,
                                   int priv_selector);

/* ---- Adding and changing a user ------------------------------------------ */

/*
 * SNMPAddUser: add or change a user with the public codes (AccessCode,
 * AuthProtocolCode, PrivProtocolCode). -1 on any rejected code or failure.
 *
 * With a password (8 to 256 printable ASCII characters, space allowed) the
 * user's old lines are removed and a fresh createUser directive and access
 * block are appended; the agent derives the keys at its next reload. With an
 * empty password the keys in the agent's store are kept, the access block is
 * rewritten for the new access and level, and the privacy protocol is switched
 * when DES or AES is asked for. The keys derive from the password with the
 * authentication protocol, so a change without a password that asks for
 * another authentication protocol is refused (-1, nothing changed).
 * Authentication "none" goes only with privacy "none". Each access right and
 * security level gets a group of its own in the users file (incremental,
 * incremental_auth, incremental_noauth, and the same with _ro), so a user of a
 * lower level never opens a higher level's users. Call reload_snmp()
 * afterwards (see the note at the top).
 */
SNMPUSERS_API int SNMPAddUser(const char *user_name, const char *password,
                              int access, int auth, uint8_t priv);

/* The same with the selectors (AuthSelector, PrivSelector, AccessSelector).
 * An access selector other than 0 and 1 writes the createUser directive alone
 * and stores access 0: the agent knows the user and grants it nothing. */
SNMPUSERS_API int AddSNMPUserPwd(const char *user_name, const char *password,
                                 int auth_selector, int priv_selector,
                                 uint8_t access_selector);

/* ---- Agent service control ------------------------------------------------ */

/* Run "/bin/sh /etc/init.d/netsnmp start|stop|reload" and wait for it. Always 0. */
SNMPUSERS_API int start_snmp(void);
SNMPUSERS_API int stop_snmp(void);
SNMPUSERS_API int reload_snmp(void);

/* Prints "SNMP RESTART!" and starts "/etc/init.d/netsnmp restart" in the
 * background; returns 0 at once. */
SNMPUSERS_API int TavrinSNMPRestart(void);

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

#ifdef __cplusplus
#define SNMPUSERS_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define SNMPUSERS_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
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
 * built-in fallback configuration (-1). */
SNMPUSERS_API int TavrinGetSNMPUsercfg(SNMPConfigRecord *snmp_config);

/* ---- Hex text and engine ID ----------------------------------------------- */

/* Value of the two hex digits at text[0..1] (0..255); 255 when either is the
 * terminator. Letters among them are replaced by their upper-case form. */
SNMPUSERS_API int str2int(char *text);

/* Converts hex text to bytes in place, followed by a zero byte; *count gets
 * the number of bytes. Text longer than 511 characters is cut. */
SNMPUSERS_API int charstr2intstr(char *text, int *count);

/* Copies the hex digits of the store's "oldEngineID" line, without "0x", into
 * out (1024 bytes). out is written only when the line is found. */
SNMPUSERS_API int GetEngineID(FILE *store, char *out);

/* fclose() that accepts NULL (and then returns 0). */
SNMPUSERS_API int FClose(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif /* SNMPUSERS_H */
