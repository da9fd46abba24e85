// SPDX-License-Identifier: Apache-2.0
/* Preloaded into the test programs by tools/run-tests: when a program from
 * the build tree ends inside its sandbox, every descriptor it did not have
 * when it started is a leak (the library's or a test's); they are listed
 * and the program exits with 99. Other programs (ctest, bwrap, the agent)
 * are left alone. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { tracked = 1024 };
static char open_at_start[tracked];
static char self[4096];

static int checked(void) {
    const char *root = getenv("SNMPUSERS_FD_CHECK_ROOT");
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (root == NULL || getenv("SNMPUSERS_SANDBOXED") == NULL || n <= 0) {
        return 0;
    }
    self[n] = '\0';
    return strncmp(self, root, strlen(root)) == 0;
}

__attribute__((constructor)) static void note_descriptors(void) {
    for (int fd = 0; fd < tracked; ++fd) {
        open_at_start[fd] = fcntl(fd, F_GETFD) != -1;
    }
}

__attribute__((destructor)) static void check_descriptors(void) {
    if (!checked()) {
        return;
    }
    DIR *dir = opendir("/proc/self/fd");
    if (dir == NULL) {
        return;
    }
    int leaks = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(dir) || (fd < tracked && open_at_start[fd])) {
            continue;
        }
        char path[64], target[4096];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        ssize_t t = readlink(path, target, sizeof target - 1);
        target[t > 0 ? t : 0] = '\0';
        fprintf(stderr, "descriptor left open at exit: %d -> %s (%s)\n", fd, target, self);
        ++leaks;
    }
    closedir(dir);
    if (leaks > 0) {
        _exit(99);
    }
}
