/* SPDX-License-Identifier: Apache-2.0 */
/* A firmware daemon as it hosts the library: SIGCHLD ignored, a diagnostics
 * handler set, calls from several threads at once. Run by results_test inside
 * its sandbox, on a controller with an init script that succeeds.
 *
 * Each thread adds, changes, reads, lists and deletes a user of its own, runs
 * two init-script actions, and makes one call that fails. The program checks
 * every result and error code, that the handler got exactly the failures'
 * lines with their operation's name, and that nothing reached descriptors 1
 * and 2 (sent to files before the first call). Exit 0 when all holds; what
 * went wrong is written to descriptor 3. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "snmpusers.h"

enum { threads = 8, max_lines = 64 };

struct Line {
    char operation[64];
    char text[256];
};

static pthread_mutex_t lines_mutex = PTHREAD_MUTEX_INITIALIZER;
static struct Line lines[max_lines];
static int line_count;

static pthread_mutex_t report_mutex = PTHREAD_MUTEX_INITIALIZER;
static int failures;

static pthread_barrier_t failed_once, checked_once;

static void fail(int thread, const char *what) {
    pthread_mutex_lock(&report_mutex);
    dprintf(3, "thread %d: %s (error %d)\n", thread, what, (int)SNMPUsersLastError());
    ++failures;
    pthread_mutex_unlock(&report_mutex);
}

#define CHECK(thread, condition)      \
    do {                              \
        if (!(condition)) {           \
            fail(thread, #condition); \
        }                             \
    } while (0)

static void keep_line(const char *operation, const char *line, void *context) {
    int *calls = context;
    pthread_mutex_lock(&lines_mutex);
    ++*calls;
    if (line_count < max_lines) {
        snprintf(lines[line_count].operation, sizeof lines[line_count].operation, "%s", operation);
        snprintf(lines[line_count].text, sizeof lines[line_count].text, "%s", line);
        ++line_count;
    }
    pthread_mutex_unlock(&lines_mutex);
}

static void *host_thread(void *argument) {
    const int i = (int)(long)argument;
    char name[16], password[32], nobody[16];
    snprintf(name, sizeof name, "user%d", i);
    snprintf(password, sizeof password, "password-%d-long", i);
    snprintf(nobody, sizeof nobody, "nobody%d", i);

    CHECK(i, SNMPAddUser(name, password, 2, 5, 2) == 0);
    CHECK(i, SNMPUsersLastError() == SNMPUSERS_ERROR_NONE);
    CHECK(i, SNMPAddUser(name, NULL, 1, 5, 2) == 0); /* read-only, keys kept */
    unsigned char status = 0, access = 0, auth = 0, priv = 0;
    CHECK(i, SNMPGetUser(name, &status, &access, &auth, &priv) == 0);
    CHECK(i, status == 1 && access == 1 && auth == 5 && priv == 2);
    uint32_t count = 0;
    CHECK(i, SNMPListUsers(NULL, 0, &count) == 0 && count >= 1);
    CHECK(i, SNMPCheckUserPassword(name, password) == 1);
    /* The agent's actions, with SIGCHLD ignored by the host. */
    CHECK(i, start_snmp() == 0);
    CHECK(i, status_snmp() == 0);

    /* One failure per thread; its code stays this thread's while the others
     * succeed at their calls. */
    CHECK(i, SNMPDelUser(nobody) == -1);
    CHECK(i, SNMPUsersLastError() == SNMPUSERS_ERROR_NO_SUCH_USER);
    pthread_barrier_wait(&failed_once);
    if (i % 2 == 0) {
        CHECK(i, SNMPListUsers(NULL, 0, &count) == 0);
    }
    pthread_barrier_wait(&checked_once);
    if (i % 2 == 1) {
        CHECK(i, SNMPUsersLastError() == SNMPUSERS_ERROR_NO_SUCH_USER);
    }

    CHECK(i, SNMPDelUser(name) == 0);
    return NULL;
}

static off_t size_of(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 ? info.st_size : -1;
}

int main(void) {
    if (fcntl(3, F_GETFD) < 0) {
        return 2; /* the report goes to descriptor 3 */
    }
    signal(SIGCHLD, SIG_IGN);
    int out = open("/tmp/host.stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open("/tmp/host.stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        return 2;
    }
    close(out);
    close(err);
    int calls = 0;
    SNMPUsersSetDiagnosticHandler(keep_line, &calls);
    pthread_barrier_init(&failed_once, NULL, threads);
    pthread_barrier_init(&checked_once, NULL, threads);
    pthread_t ids[threads];
    for (long i = 0; i < threads; ++i) {
        pthread_create(&ids[i], NULL, host_thread, (void *)i);
    }
    for (int i = 0; i < threads; ++i) {
        pthread_join(ids[i], NULL);
    }
    SNMPUsersSetDiagnosticHandler(NULL, NULL);
    fflush(NULL);

    /* Exactly the failures' lines, each naming its operation. */
    if (calls != threads) {
        dprintf(3, "the handler got %d lines, not %d\n", calls, threads);
        ++failures;
    }
    int seen[threads] = {0};
    for (int n = 0; n < line_count; ++n) {
        int user = -1;
        char rest = 0;
        if (strcmp(lines[n].operation, "SNMPDelUser") != 0 ||
            sscanf(lines[n].text, "SNMPDelUser: no such user nobody%d%c", &user, &rest) != 1 || user < 0 ||
            user >= threads || seen[user]++) {
            dprintf(3, "unexpected line: %s: %s\n", lines[n].operation, lines[n].text);
            ++failures;
        }
    }
    if (size_of("/tmp/host.stdout") != 0 || size_of("/tmp/host.stderr") != 0) {
        dprintf(3, "descriptors 1 and 2 got %lld and %lld bytes\n", (long long)size_of("/tmp/host.stdout"),
                (long long)size_of("/tmp/host.stderr"));
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
