/* SPDX-License-Identifier: Apache-2.0 */
/* A confirmation helper planted by the tests: it leaves what it was given
 * (its environment, its open descriptors) in /tmp/helper.ran and says the
 * agent answers, so a test sees whether, and how, it was run. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

int main(void) {
    FILE *record = fopen("/tmp/helper.ran", "a");
    if (record == NULL) {
        return 2;
    }
    fputs("fds", record);
    DIR *fds = opendir("/proc/self/fd");
    struct dirent *entry;
    while (fds != NULL && (entry = readdir(fds)) != NULL) {
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(fds) && atoi(entry->d_name) != fileno(record)) {
            fprintf(record, " %s", entry->d_name);
        }
    }
    if (fds != NULL) {
        closedir(fds);
    }
    fputs("\n", record);
    for (char **e = environ; *e != NULL; ++e) {
        fprintf(record, "%s\n", *e);
    }
    fclose(record);
    puts("agent answers");
    return 0;
}
