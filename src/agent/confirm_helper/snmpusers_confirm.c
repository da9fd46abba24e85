/* SPDX-License-Identifier: Apache-2.0 */
/*
 * snmpusers-confirm: the library's private helper that asks the running agent
 * whether it enforces what the files say, as each user and with that user's
 * keys. It runs net-snmp's single-session API in a process of its own, so the
 * library's caller never carries net-snmp's global state (its USM user cache,
 * its configuration and persistent files, its MIB tree).
 *
 * Input on standard input, never on the command line (the keys are secrets):
 *   address TRANSPORT-ADDRESS
 *   timeout MILLISECONDS
 *   user NAMEHEX LEVEL AUTH AUTHKIND AUTHKEYHEX PRIV PRIVKIND PRIVKEYHEX
 *   ...
 * LEVEL is noAuthNoPriv, authNoPriv or authPriv; AUTH and PRIV are net-snmp's
 * protocol names ("SHA-256", "AES-192"); KIND is "m" for a master key (Ku,
 * which the session localizes with the agent's engine ID) or "l" for a key
 * already localized; "-" stands for a field that does not apply.
 *
 * Output on standard output: first "agent answers" or "agent silent" (a
 * request as a user that cannot exist got an answer of any kind, or none),
 * then one line per user, "NAMEHEX OUTCOME", OUTCOME one of
 *   value        a response without error: the agent granted the read
 *   refused      a response with an error status (access control said no)
 *   unknown-user an "unknown user name" report
 *   wrong-digest an authentication failure report
 *   decryption   a decryption error report
 *   level        an "unsupported security level" report
 *   timeout      no answer
 *   other        anything else
 * Exit status 0 when the input could be read, 2 otherwise.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

/* sysUpTime.0: every view the library writes holds it. */
static oid probe_oid[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};

enum { max_line = 4096, max_key = 64 };

struct request {
    char name[65];
    int level;
    char auth[16], auth_kind[2], priv[16], priv_kind[2];
    u_char auth_key[max_key], priv_key[max_key];
    size_t auth_key_len, priv_key_len;
};

static void wipe(void *p, size_t n) {
    volatile unsigned char *b = p;
    while (n--) {
        *b++ = 0;
    }
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Hex text to bytes; -1 when it is not hex or does not fit. */
static long from_hex(const char *hex, u_char *out, size_t room) {
    size_t n = strlen(hex);
    if (n % 2 != 0 || n / 2 > room) {
        return -1;
    }
    for (size_t i = 0; i < n / 2; ++i) {
        int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return -1;
        }
        out[i] = (u_char)(hi * 16 + lo);
    }
    return (long)(n / 2);
}

static int level_named(const char *word) {
    if (strcmp(word, "authPriv") == 0) return SNMP_SEC_LEVEL_AUTHPRIV;
    if (strcmp(word, "authNoPriv") == 0) return SNMP_SEC_LEVEL_AUTHNOPRIV;
    if (strcmp(word, "noAuthNoPriv") == 0) return SNMP_SEC_LEVEL_NOAUTH;
    return -1;
}

static const char *outcome_of_error(int error) {
    switch (error) {
    case SNMPERR_UNKNOWN_USER_NAME: return "unknown-user";
    case SNMPERR_AUTHENTICATION_FAILURE: return "wrong-digest";
    case SNMPERR_DECRYPTION_ERR: return "decryption";
    case SNMPERR_UNSUPPORTED_SEC_LEVEL: return "level";
    case SNMPERR_TIMEOUT: return "timeout";
    default: return "other";
    }
}

/* Sets the session's protocol and key; 0 when the names are known. */
static int set_auth(netsnmp_session *s, struct request *r) {
    int type = usm_lookup_auth_type(r->auth);
    size_t len = 0;
    oid *proto = type < 0 ? NULL : sc_get_auth_oid(type, &len);
    if (proto == NULL) {
        return -1;
    }
    s->securityAuthProto = snmp_duplicate_objid(proto, len);
    s->securityAuthProtoLen = len;
    if (r->auth_kind[0] == 'l') {
        s->securityAuthLocalKey = netsnmp_memdup(r->auth_key, r->auth_key_len);
        s->securityAuthLocalKeyLen = r->auth_key_len;
    } else {
        if (r->auth_key_len > sizeof s->securityAuthKey) return -1;
        memcpy(s->securityAuthKey, r->auth_key, r->auth_key_len);
        s->securityAuthKeyLen = r->auth_key_len;
    }
    return 0;
}

static int set_priv(netsnmp_session *s, struct request *r) {
    int type = usm_lookup_priv_type(r->priv);
    size_t len = 0;
    oid *proto = type < 0 ? NULL : sc_get_priv_oid(type, &len);
    if (proto == NULL) {
        return -1;
    }
    s->securityPrivProto = snmp_duplicate_objid(proto, len);
    s->securityPrivProtoLen = len;
    if (r->priv_kind[0] == 'l') {
        s->securityPrivLocalKey = netsnmp_memdup(r->priv_key, r->priv_key_len);
        s->securityPrivLocalKeyLen = r->priv_key_len;
    } else {
        if (r->priv_key_len > sizeof s->securityPrivKey) return -1;
        memcpy(s->securityPrivKey, r->priv_key, r->priv_key_len);
        s->securityPrivKeyLen = r->priv_key_len;
    }
    return 0;
}

/* One GET of sysUpTime.0 as the user; the outcome word. */
static const char *ask(const char *address, long timeout_ms, struct request *r, const char *name) {
    netsnmp_session s;
    snmp_sess_init(&s);
    s.version = SNMP_VERSION_3;
    s.peername = (char *)address;
    s.securityModel = SNMP_SEC_MODEL_USM;
    s.securityName = (char *)name;
    s.securityNameLen = strlen(name);
    s.securityLevel = r->level;
    s.timeout = timeout_ms * 1000L;
    s.retries = r->name[0] == '\0' ? 0 : 1;  // the probe: one try tells whether the agent listens
    const char *outcome = "other";
    if ((r->level != SNMP_SEC_LEVEL_NOAUTH && set_auth(&s, r) != 0) ||
        (r->level == SNMP_SEC_LEVEL_AUTHPRIV && set_priv(&s, r) != 0)) {
        goto done;
    }
    void *handle = snmp_sess_open(&s);
    if (handle == NULL) {
        outcome = outcome_of_error(s.s_snmp_errno);
        goto done;
    }
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, probe_oid, OID_LENGTH(probe_oid));
    netsnmp_pdu *response = NULL;
    int status = snmp_sess_synch_response(handle, pdu, &response);
    if (status == STAT_SUCCESS && response != NULL) {
        outcome = response->errstat == SNMP_ERR_NOERROR ? "value" : "refused";
    } else if (status == STAT_TIMEOUT) {
        outcome = "timeout";
    } else {
        int error = 0;
        snmp_sess_error(handle, NULL, &error, NULL);
        outcome = outcome_of_error(error);
    }
    if (response != NULL) {
        snmp_free_pdu(response);
    }
    snmp_sess_close(handle);
done:
    SNMP_FREE(s.securityAuthProto);
    SNMP_FREE(s.securityPrivProto);
    if (s.securityAuthLocalKey) wipe(s.securityAuthLocalKey, s.securityAuthLocalKeyLen);
    if (s.securityPrivLocalKey) wipe(s.securityPrivLocalKey, s.securityPrivLocalKeyLen);
    SNMP_FREE(s.securityAuthLocalKey);
    SNMP_FREE(s.securityPrivLocalKey);
    wipe(s.securityAuthKey, sizeof s.securityAuthKey);
    wipe(s.securityPrivKey, sizeof s.securityPrivKey);
    return outcome;
}

/* Reads "user ..." into r; 0 when well formed. */
static int parse_user(char *line, struct request *r) {
    char level[16], auth_hex[2 * max_key + 2], priv_hex[2 * max_key + 2];
    memset(r, 0, sizeof *r);
    int fields = sscanf(line, "user %64s %15s %15s %1s %129s %15s %1s %129s", r->name, level, r->auth,
                        r->auth_kind, auth_hex, r->priv, r->priv_kind, priv_hex);
    int ok = fields == 8 && (r->level = level_named(level)) >= 0;
    if (ok && r->level != SNMP_SEC_LEVEL_NOAUTH) {
        long n = from_hex(auth_hex, r->auth_key, sizeof r->auth_key);
        ok = n > 0;
        r->auth_key_len = n > 0 ? (size_t)n : 0;
    }
    if (ok && r->level == SNMP_SEC_LEVEL_AUTHPRIV) {
        long n = from_hex(priv_hex, r->priv_key, sizeof r->priv_key);
        ok = n > 0;
        r->priv_key_len = n > 0 ? (size_t)n : 0;
    }
    wipe(auth_hex, sizeof auth_hex);
    wipe(priv_hex, sizeof priv_hex);
    return ok ? 0 : -1;
}

/* For an IPv4 UDP address ("udp:A.B.C.D:PORT", "A.B.C.D" and the like): 1
 * when nothing listens there, which a connected socket learns at once from
 * the port-unreachable answer; 0 when something may listen, or the address
 * is of another kind (the SNMP probe then tells). The empty datagram is
 * nothing an agent answers; on loopback the refusal comes within the 2 ms
 * waited for. */
static int nothing_listens(const char *address) {
    char host[64];
    unsigned port = 161;
    const char *text = strncmp(address, "udp:", 4) == 0 ? address + 4 : address;
    const char *colon = strchr(text, ':');
    size_t length = colon ? (size_t)(colon - text) : strlen(text);
    if (length == 0 || length >= sizeof host || (colon && sscanf(colon + 1, "%u", &port) != 1) || port > 65535) {
        return 0;
    }
    memcpy(host, text, length);
    host[length] = '\0';
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &peer.sin_addr) != 1) {
        return 0;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    int refused = 0;
    if (connect(fd, (struct sockaddr *)&peer, sizeof peer) == 0 && send(fd, "", 0, 0) == 0) {
        struct pollfd p = {fd, POLLIN, 0};
        char byte;
        if (poll(&p, 1, 2) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED) {
            refused = 1;
        }
    }
    close(fd);
    return refused;
}

static void keep_net_snmp_to_itself(void) {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    /* Only what a USM client needs: no init_snmp, which would read MIBs and
     * make directories for certificates it never uses. */
    netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_APPTYPE, "snmpusers-confirm");
    init_callbacks();
    snmp_init_statistics();
    init_snmp_transport();
    init_snmpv3("snmpusers-confirm");
    init_snmp_alarm();
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_READ_CONFIG, NULL);
    snmp_call_callbacks(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_POST_PREMIB_READ_CONFIG, NULL);
}

int main(void) {
    /* Keys are in memory for the whole run: no core file, no ptrace by
     * others, before anything else happens. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    keep_net_snmp_to_itself();

    char address[256] = "udp:127.0.0.1:161";
    long timeout_ms = 1000;
    char line[max_line];
    int asked_probe = 0, status = 0;
    struct request r;
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (strncmp(line, "address ", 8) == 0) {
            if (sscanf(line + 8, "%255s", address) != 1) status = 2;
            continue;
        }
        if (strncmp(line, "timeout ", 8) == 0) {
            timeout_ms = strtol(line + 8, NULL, 10);
            if (timeout_ms <= 0 || timeout_ms > 60000) timeout_ms = 1000;
            continue;
        }
        if (!asked_probe) {
            /* '#' is in no name the library writes: any answer at all tells
             * that the agent listens. */
            struct request probe;
            memset(&probe, 0, sizeof probe);
            probe.level = SNMP_SEC_LEVEL_NOAUTH;
            const char *outcome =
                nothing_listens(address) ? "timeout" : ask(address, timeout_ms, &probe, "#snmpusers-probe");
            printf("agent %s\n", strcmp(outcome, "timeout") == 0 ? "silent" : "answers");
            fflush(stdout);
            asked_probe = 1;
            if (strcmp(outcome, "timeout") == 0) {
                break;
            }
        }
        if (strncmp(line, "user ", 5) != 0 || parse_user(line, &r) != 0) {
            wipe(line, sizeof line);
            status = 2;
            continue;
        }
        wipe(line, sizeof line);
        char name[33];
        u_char raw[32];
        long n = from_hex(r.name, raw, sizeof raw);
        if (n <= 0) {
            status = 2;
            continue;
        }
        memcpy(name, raw, (size_t)n);
        name[n] = '\0';
        printf("%s %s\n", r.name, ask(address, timeout_ms, &r, name));
        fflush(stdout);
        wipe(&r, sizeof r);
    }
    wipe(line, sizeof line);
    if (!asked_probe) {
        struct request probe;
        memset(&probe, 0, sizeof probe);
        probe.level = SNMP_SEC_LEVEL_NOAUTH;
        const int silent = nothing_listens(address) ||
                           strcmp(ask(address, timeout_ms, &probe, "#snmpusers-probe"), "timeout") == 0;
        printf("agent %s\n", silent ? "silent" : "answers");
    }
    return status;
}
