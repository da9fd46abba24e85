/* SPDX-License-Identifier: Apache-2.0 */
/* The library's own path for a new user, as a firmware caller takes it:
 * SNMPCreateUser (read-write, SHA, AES, one password from standard input)
 * and SNMPApplyUsers, which returns once the agent confirmed the user.
 *
 *   snmpusers_bench_create NAME < password
 *
 * Exit 0 when both calls returned 0. */
#include <stdio.h>
#include <string.h>

#include "snmpusers.h"

int main(int argc, char **argv) {
    char password[300];
    if (argc != 2 || fgets(password, sizeof password, stdin) == NULL) {
        fputs("usage: snmpusers_bench_create NAME < password\n", stderr);
        return 2;
    }
    password[strcspn(password, "\n")] = '\0';
    int created = SNMPCreateUser(argv[1], password, NULL, 2, 1, 2);
    memset(password, 0, sizeof password);
    if (created != 0) {
        return 1;
    }
    return SNMPApplyUsers() == 0 ? 0 : 1;
}
