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
 * A user line that cannot be read gets no answer line.
 * Exit status 0 when the input could be read, 2 otherwise.
 *
 * Every user is asked at once: one session per user, the requests all in
 * flight together, one select loop until each is answered or the round's
 * deadline passes. A round lasts at most two timeouts (a try and its retry),
 * whatever the number of users, so users whose keys the agent does not hold
 * (it says nothing to them) cost one round together, not one each. The probe
 * before it takes at most one timeout (an agent that answers at once, one
 * round trip more: see presence_at); it finds the agent's engine ID, which
 * every user's session then takes as known, so opening them sends nothing.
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
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

/* sysUpTime.0: every view the library writes holds it. */
static oid probe_oid[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};

/* Sessions open at once: each holds a socket, and select's set holds
 * descriptors below FD_SETSIZE. More users than this are asked in rounds. */
enum { max_line = 4096, max_key = 64, round_size = 256, max_engine = 32 };

struct request {
    char name[65];
    int level;
    char auth[16], auth_kind[2], priv[16], priv_kind[2];
    u_char auth_key[max_key], priv_key[max_key];
    size_t auth_key_len, priv_key_len;
    const char *outcome; /* NULL while no answer came */
};

/* The agent's engine ID, as the probe found it. */
struct engine {
    u_char id[max_engine];
    size_t length;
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

/* An SNMPv3 engine discovery request (RFC 3414, 4): a GET without a user,
 * an engine ID or variables, flagged reportable, which every SNMPv3 agent
 * answers with a report. Only whether an answer comes is looked at. */
static const unsigned char discovery_request[] = {
    0x30, 0x3e,                                     /* SNMPv3 message */
    0x02, 0x01, 0x03,                               /* version 3 */
    0x30, 0x11,                                     /* global data */
    0x02, 0x04, 0x73, 0x75, 0x63, 0x66,             /*   msgID */
    0x02, 0x03, 0x00, 0xff, 0xe3,                   /*   max size 65507 */
    0x04, 0x01, 0x04,                               /*   flags: reportable */
    0x02, 0x01, 0x03,                               /*   USM */
    0x04, 0x10, 0x30, 0x0e,                         /* USM parameters */
    0x04, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, /*   no engine, boots 0, time 0 */
    0x04, 0x00, 0x04, 0x00, 0x04, 0x00,             /*   no user, no digest, no salt */
    0x30, 0x14,                                     /* scoped PDU */
    0x04, 0x00, 0x04, 0x00,                         /*   no context */
    0xa0, 0x0e,                                     /*   GET */
    0x02, 0x04, 0x73, 0x75, 0x63, 0x66,             /*     request ID */
    0x02, 0x01, 0x00, 0x02, 0x01, 0x00,             /*     no error */
    0x30, 0x00,                                     /*     no variables */
};

enum presence { nothing_listens, something_answers, not_known };

/* For an IPv4 UDP address ("udp:A.B.C.D:PORT", "A.B.C.D" and the like), on
 * a connected socket: nothing_listens when the port refuses the discovery
 * request (the port-unreachable answer, at once on loopback),
 * something_answers when a datagram comes back, not_known when neither
 * comes within 2 ms or the address is of another kind (the SNMP probe then
 * tells, within its timeout). An agent that answers costs one round trip
 * here, not the whole wait. */
static enum presence presence_at(const char *address) {
    char host[64];
    unsigned port = 161;
    const char *text = strncmp(address, "udp:", 4) == 0 ? address + 4 : address;
    const char *colon = strchr(text, ':');
    size_t length = colon ? (size_t)(colon - text) : strlen(text);
    if (length == 0 || length >= sizeof host || (colon && sscanf(colon + 1, "%u", &port) != 1) || port > 65535) {
        return not_known;
    }
    memcpy(host, text, length);
    host[length] = '\0';
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &peer.sin_addr) != 1) {
        return not_known;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return not_known;
    }
    enum presence found = not_known;
    if (connect(fd, (struct sockaddr *)&peer, sizeof peer) == 0 &&
        send(fd, discovery_request, sizeof discovery_request, 0) == (ssize_t)sizeof discovery_request) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready;
        while ((ready = poll(&p, 1, 2)) < 0 && errno == EINTR) {
        }
        char byte;
        if (ready > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) {
            found = something_answers;
        } else if (ready > 0 && errno == ECONNREFUSED) {
            found = nothing_listens;
        }
    }
    close(fd);
    return found;
}

/* A USM session as the user of `r` (its name in `name`), with its protocol
 * and keys; 0 when the names are known. */
static int set_up_session(netsnmp_session *s, const char *address, long timeout_ms, int retries, struct request *r,
                          const char *name) {
    snmp_sess_init(s);
    s->version = SNMP_VERSION_3;
    s->peername = (char *)address;
    s->securityModel = SNMP_SEC_MODEL_USM;
    s->securityName = (char *)name;
    s->securityNameLen = strlen(name);
    s->securityLevel = r->level;
    s->timeout = timeout_ms * 1000L;
    s->retries = retries;
    if ((r->level != SNMP_SEC_LEVEL_NOAUTH && set_auth(s, r) != 0) ||
        (r->level == SNMP_SEC_LEVEL_AUTHPRIV && set_priv(s, r) != 0)) {
        return -1;
    }
    return 0;
}

/* The session's copies of protocols and keys, wiped and freed (the library
 * copied what it keeps at the open). */
static void release_session_secrets(netsnmp_session *s) {
    SNMP_FREE(s->securityAuthProto);
    SNMP_FREE(s->securityPrivProto);
    if (s->securityAuthLocalKey) wipe(s->securityAuthLocalKey, s->securityAuthLocalKeyLen);
    if (s->securityPrivLocalKey) wipe(s->securityPrivLocalKey, s->securityPrivLocalKeyLen);
    SNMP_FREE(s->securityAuthLocalKey);
    SNMP_FREE(s->securityPrivLocalKey);
    wipe(s->securityAuthKey, sizeof s->securityAuthKey);
    wipe(s->securityPrivKey, sizeof s->securityPrivKey);
}

static netsnmp_pdu *probe_get(void) {
    netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, probe_oid, OID_LENGTH(probe_oid));
    return pdu;
}

/* Whether anything answers at `address` as an SNMP agent: a GET (one try)
 * as a user that cannot exist ('#' is in no name the library writes),
 * which discovers the agent's engine ID first. An agent answers when it
 * told its engine ID; the ID goes to `found`. */
static int agent_answers(const char *address, long timeout_ms, struct engine *found) {
    if (presence_at(address) == nothing_listens) {
        return 0;
    }
    struct request probe;
    memset(&probe, 0, sizeof probe);
    probe.level = SNMP_SEC_LEVEL_NOAUTH;
    netsnmp_session s;
    set_up_session(&s, address, timeout_ms, 0, &probe, "#snmpusers-probe");
    void *handle = snmp_sess_open(&s);
    if (handle == NULL) {
        /* A transport that cannot be opened is no silence: the questions
         * then go unanswered, and the user is not confirmed. */
        return s.s_snmp_errno != SNMPERR_TIMEOUT && snmp_errno != SNMPERR_TIMEOUT;
    }
    netsnmp_pdu *response = NULL;
    snmp_sess_synch_response(handle, probe_get(), &response);
    if (response != NULL) {
        snmp_free_pdu(response);
    }
    /* The GET fails at once, not as a timeout, when the discovery got no
     * answer: the engine ID then stays unknown. */
    netsnmp_session *opened = snmp_sess_session(handle);
    if (opened != NULL && opened->securityEngineIDLen > 0 && opened->securityEngineIDLen <= sizeof found->id) {
        memcpy(found->id, opened->securityEngineID, opened->securityEngineIDLen);
        found->length = opened->securityEngineIDLen;
    }
    snmp_sess_close(handle);
    return found->length > 0;
}

/* The outcome of the answer (or its absence) to a user's GET. */
static int got_answer(int operation, netsnmp_session *session, int reqid, netsnmp_pdu *pdu, void *magic) {
    (void)reqid;
    struct request *r = magic;
    switch (operation) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
        if (pdu->command == SNMP_MSG_RESPONSE) {
            r->outcome = pdu->errstat == SNMP_ERR_NOERROR ? "value" : "refused";
        } else if (pdu->command == SNMP_MSG_REPORT) {
            r->outcome = outcome_of_error(snmpv3_get_report_type(pdu));
        } else {
            r->outcome = "other";
        }
        break;
    case NETSNMP_CALLBACK_OP_TIMED_OUT:
        r->outcome = "timeout";
        break;
    case NETSNMP_CALLBACK_OP_SEC_ERROR:
        r->outcome = outcome_of_error(session->s_snmp_errno);
        break;
    default:
        r->outcome = "other";
        break;
    }
    return 1;
}

static long long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Opens the session of `r` with the agent's engine ID taken as known (no
 * discovery: the open sends nothing) and sends its GET; the session, or
 * NULL with the outcome set. */
static void *send_question(const char *address, long timeout_ms, const struct engine *agent, struct request *r,
                           char *name) {
    netsnmp_session s;
    void *handle = NULL;
    r->outcome = "other";
    if (set_up_session(&s, address, timeout_ms, 1, r, name) == 0) {
        s.flags |= SNMP_FLAGS_DONT_PROBE;
        s.securityEngineID = netsnmp_memdup(agent->id, agent->length);
        s.securityEngineIDLen = agent->length;
        s.contextEngineID = netsnmp_memdup(agent->id, agent->length);
        s.contextEngineIDLen = agent->length;
        handle = snmp_sess_open(&s);
        SNMP_FREE(s.securityEngineID);
        SNMP_FREE(s.contextEngineID);
    }
    release_session_secrets(&s);
    if (handle == NULL) {
        return NULL;
    }
    netsnmp_pdu *pdu = probe_get();
    r->outcome = NULL;
    if (snmp_sess_async_send(handle, pdu, got_answer, r) == 0) {
        snmp_free_pdu(pdu);
        r->outcome = "other";
        snmp_sess_close(handle);
        return NULL;
    }
    return handle;
}

/* Waits for the answers of the open sessions until each has one or the
 * deadline passes: one select over all of them, net-snmp's retries and
 * timeouts driven from it. */
static void await_answers(void **handles, struct request *requests, size_t count, long long deadline) {
    for (;;) {
        int nfds = 0, block = 0, waiting = 0;
        fd_set fds;
        FD_ZERO(&fds);
        long long left = deadline - now_ms();
        if (left <= 0) {
            return;
        }
        struct timeval tv = {(time_t)(left / 1000), (suseconds_t)(left % 1000) * 1000};
        for (size_t i = 0; i < count; ++i) {
            if (handles[i] != NULL && requests[i].outcome == NULL) {
                snmp_sess_select_info(handles[i], &nfds, &fds, &tv, &block);
                waiting = 1;
            }
        }
        if (!waiting) {
            return;
        }
        if (tv.tv_sec * 1000LL + tv.tv_usec / 1000 > left) {
            tv.tv_sec = (time_t)(left / 1000);
            tv.tv_usec = (suseconds_t)(left % 1000) * 1000;
        }
        const int ready = select(nfds, &fds, NULL, NULL, &tv);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            if (handles[i] == NULL || requests[i].outcome != NULL) {
                continue;
            }
            if (ready > 0) {
                snmp_sess_read(handles[i], &fds);
            }
            if (requests[i].outcome == NULL) {
                snmp_sess_timeout(handles[i]);  /* resends or ends what is due */
            }
        }
    }
}

/* Asks every request of one round at once; each gets its outcome. */
static void ask_round(const char *address, long timeout_ms, const struct engine *agent, struct request *requests,
                      size_t count) {
    void *handles[round_size];
    char names[round_size][33];
    for (size_t i = 0; i < count; ++i) {
        u_char raw[32];
        const long n = from_hex(requests[i].name, raw, sizeof raw);
        memcpy(names[i], raw, n > 0 ? (size_t)n : 0);
        names[i][n > 0 ? n : 0] = '\0';
        handles[i] = send_question(address, timeout_ms, agent, &requests[i], names[i]);
    }
    /* A try and its retry, and a little for the last answer on its way. */
    await_answers(handles, requests, count, now_ms() + 2 * timeout_ms + 20);
    for (size_t i = 0; i < count; ++i) {
        if (requests[i].outcome == NULL) {
            requests[i].outcome = "timeout";
        }
        if (handles[i] != NULL) {
            snmp_sess_close(handles[i]);
        }
    }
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

/* The input: the address, the timeout and every well-formed user line, in
 * order (a user line that is not gets no answer and makes the status 2). */
struct input {
    char address[256];
    long timeout_ms;
    struct request *requests;
    size_t count;
    int status;
};

static void read_input(struct input *in) {
    char line[max_line];
    size_t room = 0;
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (strncmp(line, "address ", 8) == 0) {
            if (sscanf(line + 8, "%255s", in->address) != 1) in->status = 2;
            continue;
        }
        if (strncmp(line, "timeout ", 8) == 0) {
            in->timeout_ms = strtol(line + 8, NULL, 10);
            if (in->timeout_ms <= 0 || in->timeout_ms > 60000) in->timeout_ms = 1000;
            continue;
        }
        if (in->count == room) {
            room = room == 0 ? 16 : 2 * room;
            struct request *grown = calloc(room, sizeof *grown);
            if (grown == NULL) {
                in->status = 2;
                break;
            }
            if (in->count > 0) {
                memcpy(grown, in->requests, in->count * sizeof *grown);
                wipe(in->requests, in->count * sizeof *grown);
            }
            free(in->requests);
            in->requests = grown;
        }
        struct request *r = &in->requests[in->count];
        u_char raw[32];
        if (strncmp(line, "user ", 5) != 0 || parse_user(line, r) != 0 || from_hex(r->name, raw, sizeof raw) <= 0) {
            wipe(r, sizeof *r);
            in->status = 2;
        } else {
            ++in->count;
        }
        wipe(line, sizeof line);
    }
    wipe(line, sizeof line);
}

int main(void) {
    /* Keys are in memory for the whole run: no core file, no ptrace by
     * others, before anything else happens. */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    keep_net_snmp_to_itself();

    struct input in;
    memset(&in, 0, sizeof in);
    strcpy(in.address, "udp:127.0.0.1:161");
    in.timeout_ms = 1000;
    read_input(&in);

    struct engine agent;
    memset(&agent, 0, sizeof agent);
    const int answers = agent_answers(in.address, in.timeout_ms, &agent);
    printf("agent %s\n", answers ? "answers" : "silent");
    if (answers) {
        for (size_t first = 0; first < in.count; first += round_size) {
            const size_t count = in.count - first < round_size ? in.count - first : round_size;
            ask_round(in.address, in.timeout_ms, &agent, in.requests + first, count);
        }
        for (size_t i = 0; i < in.count; ++i) {
            printf("%s %s\n", in.requests[i].name, in.requests[i].outcome);
        }
    }
    fflush(stdout);
    if (in.requests != NULL) {
        wipe(in.requests, in.count * sizeof *in.requests);
        free(in.requests);
    }
    return in.status;
}
