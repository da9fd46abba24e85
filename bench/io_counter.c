// SPDX-License-Identifier: Apache-2.0
/*
 * An LD_PRELOAD interposer that counts the file I/O of a process: bytes and
 * calls of write and read on regular files, fsync calls and renames. The
 * benchmark finds it with dlsym and switches counting on only around the call
 * it measures, so the wrappers cost one flag test the rest of the time.
 *
 * Only calls that go through the dynamic linker are seen: the library's and
 * the benchmark's own write(), fsync(), rename() ... A stdio stream inside
 * libc (iniparser reading its file with fgets) calls the kernel directly and
 * is not counted; the benchmark says so where it matters.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io_counter.h"

static struct snmpusers_io_counts counts;
static int counting;

struct snmpusers_io_counts *snmpusers_io_counts_get(void) { return &counts; }
void snmpusers_io_counting(int on) { counting = on; }

/* What kind of file a descriptor is, only asked while counting. */
enum kind { other, disk_file, memory_file };

static enum kind kind_of(int fd) {
    int saved = errno;
    struct stat st;
    enum kind k = other;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        char link[64], target[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        k = (n >= 7 && memcmp(target, "/memfd:", 7) == 0) ? memory_file : disk_file;
    }
    errno = saved;
    return k;
}

static void count_write(int fd, ssize_t n) {
    if (!counting || n < 0) {
        return;
    }
    switch (kind_of(fd)) {
    case disk_file:
        counts.file_write_calls++;
        counts.file_bytes_written += (unsigned long long)n;
        break;
    case memory_file:
        counts.memory_bytes_written += (unsigned long long)n;
        break;
    case other:
        break;
    }
}

static void count_read(int fd, ssize_t n) {
    if (!counting || n < 0) {
        return;
    }
    switch (kind_of(fd)) {
    case disk_file:
        counts.file_read_calls++;
        counts.file_bytes_read += (unsigned long long)n;
        break;
    case memory_file:
    case other:
        break;
    }
}

/* The next definition of `name` (libc's), looked up on first use. */
#define REAL(name)                                                  \
    static __typeof__(name) *real_##name;                           \
    if (real_##name == NULL) {                                      \
        real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name);  \
    }

ssize_t write(int fd, const void *buf, size_t size) {
    REAL(write);
    ssize_t n = real_write(fd, buf, size);
    count_write(fd, n);
    return n;
}

ssize_t pwrite(int fd, const void *buf, size_t size, off_t offset) {
    REAL(pwrite);
    ssize_t n = real_pwrite(fd, buf, size, offset);
    count_write(fd, n);
    return n;
}

ssize_t pwrite64(int fd, const void *buf, size_t size, off_t offset) {
    REAL(pwrite64);
    ssize_t n = real_pwrite64(fd, buf, size, offset);
    count_write(fd, n);
    return n;
}

ssize_t writev(int fd, const struct iovec *iov, int count) {
    REAL(writev);
    ssize_t n = real_writev(fd, iov, count);
    count_write(fd, n);
    return n;
}

ssize_t read(int fd, void *buf, size_t size) {
    REAL(read);
    ssize_t n = real_read(fd, buf, size);
    count_read(fd, n);
    return n;
}

ssize_t pread(int fd, void *buf, size_t size, off_t offset) {
    REAL(pread);
    ssize_t n = real_pread(fd, buf, size, offset);
    count_read(fd, n);
    return n;
}

ssize_t pread64(int fd, void *buf, size_t size, off_t offset) {
    REAL(pread64);
    ssize_t n = real_pread64(fd, buf, size, offset);
    count_read(fd, n);
    return n;
}

int fsync(int fd) {
    REAL(fsync);
    if (counting) {
        counts.fsync_calls++;
    }
    return real_fsync(fd);
}

int fdatasync(int fd) {
    REAL(fdatasync);
    if (counting) {
        counts.fsync_calls++;
    }
    return real_fdatasync(fd);
}

int syncfs(int fd) {
    REAL(syncfs);
    if (counting) {
        counts.fsync_calls++;
    }
    return real_syncfs(fd);
}

static void count_rename(int dir, const char *to) {
    if (!counting) {
        return;
    }
    counts.renames++;
    if (counts.renamed_count < SNMPUSERS_IO_RENAME_LOG) {
        char *slot = counts.renamed[counts.renamed_count++];
        if (to[0] == '/' || dir == AT_FDCWD) {
            snprintf(slot, SNMPUSERS_IO_PATH_MAX, "%s", to);
        } else {
            /* Relative to a directory descriptor: name the directory too. */
            char link[64], where[SNMPUSERS_IO_PATH_MAX];
            snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
            ssize_t n = readlink(link, where, sizeof where - 1);
            where[n > 0 ? n : 0] = '\0';
            snprintf(slot, SNMPUSERS_IO_PATH_MAX, "%.40s/%.50s", where, to);
        }
    }
}

int rename(const char *from, const char *to) {
    REAL(rename);
    int r = real_rename(from, to);
    if (r == 0) {
        count_rename(AT_FDCWD, to);
    }
    return r;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    REAL(renameat);
    int r = real_renameat(from_dir, from, to_dir, to);
    if (r == 0) {
        count_rename(to_dir, to);
    }
    return r;
}
