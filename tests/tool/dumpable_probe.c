/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into the tool: its --version then prints whether the process is
 * dumpable at that point of main(). */
#include <stdio.h>
#include <sys/prctl.h>

const char *SNMPUsersVersion(void) {
    static char text[32];
    snprintf(text, sizeof text, "dumpable %d", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    return text;
}
