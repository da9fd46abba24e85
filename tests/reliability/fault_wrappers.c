// SPDX-License-Identifier: Apache-2.0
/* The libc functions the library reaches for files, wrapped: each asks the
 * fault plan (fault_injector.cpp) whether to go through, fail or stop the
 * process, then calls the real function. Written in C so that the wrappers
 * can carry libc's own prototypes. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// DECIDE acts on FAIL alone, and write also acts on TORN. With any other answer the real call goes
// ahead, so TORN given for a call other than write behaves like PASS. The values travel as a plain
// int through faults_decide and must stay in step with what it returns.
enum { PASS = 0, FAIL = 1, TORN = 2 };

/* fault_injector.cpp */
int faults_decide(const char *call, int fd, const char *path, const char *path2, int *error);
// Reports the outcome of a real call. DECIDE returns before this point, so a failure it injects is
// not reported here; close, fclose and closedir do report, because they run the real function in
// either case.
void faults_done(const char *call, int fd, const char *path, long result);
long faults_getrandom(void *buffer, size_t length, unsigned flags, int *handled);

// RTLD_NEXT finds the next definition after this object in the lookup order, so a wrapper reaches
// libc and does not call itself. Each function that expands this gets its own static pointer,
// filled on its first call. It expands to a declaration and an if, so it has to stand as
// statements in a function body.
#define REAL(name)                                                           \
    static __typeof__(name) *real_##name;                                    \
    if (real_##name == NULL) {                                               \
        real_##name = (__typeof__(name) *)dlsym(RTLD_NEXT, #name);           \
    }

// Returns from the enclosing function on FAIL, before the real call, so an injected failure has no
// effect on the file system. It leaves error_ and decision_ declared in that function's scope:
// write reads decision_ afterwards, and a second use in the same scope would not compile.
#define DECIDE(call, fd, path, path2, fail_value)                            \
    int error_ = 0;                                                          \
    int decision_ = faults_decide(call, fd, path, path2, &error_);           \
    if (decision_ == FAIL) {                                                 \
        errno = error_;                                                      \
        return fail_value;                                                   \
    }

static mode_t mode_argument(int flags, va_list args) {
    // The caller passes a mode only when a file may be created, and reading an argument that was
    // not passed is undefined. O_TMPFILE contains the bit of O_DIRECTORY, so the whole mask is
    // compared: with O_DIRECTORY alone the masked value is nonzero but not equal to O_TMPFILE, and
    // the mode is 0.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// All four open variants end here and go out through openat; AT_FDCWD makes it resolve a relative
// path just as open does. The plan is asked with the directory's descriptor, but the report
// carries the new one, or -1 when the open failed.
static int do_open(const char *call, int dirfd, const char *path, int flags, mode_t mode) {
    REAL(openat);
    DECIDE(call, dirfd, path, NULL, -1);
    int fd = real_openat(dirfd, path, flags, mode);
    faults_done(call, fd, path, fd);
    return fd;
}

int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return do_open("open", AT_FDCWD, path, flags, mode);
}

// Goes to the plan as "open", so a sweep sees no difference between the two entry points. The same
// holds for the other 64 variants below.
int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return do_open("open", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return do_open("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    mode_t mode = mode_argument(flags, args);
    va_end(args);
    return do_open("openat", dirfd, path, flags, mode);
}

ssize_t read(int fd, void *buffer, size_t size) {
    REAL(read);
    DECIDE("read", fd, NULL, NULL, -1);
    ssize_t n = real_read(fd, buffer, size);
    faults_done("read", fd, NULL, n);
    return n;
}

static ssize_t do_pread(int fd, void *buffer, size_t size, off_t offset) {
    REAL(pread);
    DECIDE("pread", fd, NULL, NULL, -1);
    ssize_t n = real_pread(fd, buffer, size, offset);
    faults_done("pread", fd, NULL, n);
    return n;
}
ssize_t pread(int fd, void *buffer, size_t size, off_t offset) { return do_pread(fd, buffer, size, offset); }
ssize_t pread64(int fd, void *buffer, size_t size, off_t offset) { return do_pread(fd, buffer, size, offset); }

ssize_t write(int fd, const void *buffer, size_t size) {
    REAL(write);
    DECIDE("write", fd, NULL, NULL, -1);
    // A torn write puts the first half in the file and ends the process: of 7 bytes 3 are written,
    // of 1 byte none. SIGKILL cannot be caught, so no handler, destructor or stdio flush runs
    // after it, and the real write below is not reached.
    if (decision_ == TORN) {
        real_write(fd, buffer, size / 2);
        raise(SIGKILL);
    }
    ssize_t n = real_write(fd, buffer, size);
    faults_done("write", fd, NULL, n);
    return n;
}

int fsync(int fd) {
    REAL(fsync);
    DECIDE("fsync", fd, NULL, NULL, -1);
    int r = real_fsync(fd);
    faults_done("fsync", fd, NULL, r);
    return r;
}

int fdatasync(int fd) {
    REAL(fdatasync);
    DECIDE("fdatasync", fd, NULL, NULL, -1);
    int r = real_fdatasync(fd);
    faults_done("fdatasync", fd, NULL, r);
    return r;
}

int fchmod(int fd, mode_t mode) {
    REAL(fchmod);
    DECIDE("fchmod", fd, NULL, NULL, -1);
    int r = real_fchmod(fd, mode);
    faults_done("fchmod", fd, NULL, r);
    return r;
}

int fchown(int fd, uid_t uid, gid_t gid) {
    REAL(fchown);
    DECIDE("fchown", fd, NULL, NULL, -1);
    int r = real_fchown(fd, uid, gid);
    faults_done("fchown", fd, NULL, r);
    return r;
}

// DECIDE is not used here because its early return would skip the real close and leak the
// descriptor. The injected errno is set last, so that neither the real close nor faults_done can
// overwrite it.
int close(int fd) {
    REAL(close);
    int error_ = 0;
    int decision_ = faults_decide("close", fd, NULL, NULL, &error_);
    int r = real_close(fd);  /* Linux releases the descriptor even when close fails */
    faults_done("close", fd, NULL, r);
    if (decision_ == FAIL) {
        errno = error_;
        return -1;
    }
    return r;
}

// There is no descriptor, so -1 stands in its place. The plan sees both names, and the report
// names the target, which is where the file is after a success.
int rename(const char *from, const char *to) {
    REAL(rename);
    DECIDE("rename", -1, from, to, -1);
    int r = real_rename(from, to);
    faults_done("rename", -1, to, r);
    return r;
}

// faults_decide takes a single descriptor and gets the source's directory; the report pairs the
// target's directory with the target's name.
int renameat(int from_dir, const char *from, int to_dir, const char *to) {
    REAL(renameat);
    DECIDE("renameat", from_dir, from, to, -1);
    int r = real_renameat(from_dir, from, to_dir, to);
    faults_done("renameat", to_dir, to, r);
    return r;
}

// An injected failure leaves the file in place, so a caller that was cleaning up a temporary file
// really does leave it behind.
int unlink(const char *path) {
    REAL(unlink);
    DECIDE("unlink", -1, path, NULL, -1);
    int r = real_unlink(path);
    faults_done("unlink", -1, path, r);
    return r;
}

int unlinkat(int dirfd, const char *path, int flags) {
    REAL(unlinkat);
    DECIDE("unlinkat", dirfd, path, NULL, -1);
    int r = real_unlinkat(dirfd, path, flags);
    faults_done("unlinkat", dirfd, path, r);
    return r;
}

// The name is only a label and not a path in the file system, though it is passed in the path
// argument.
int memfd_create(const char *name, unsigned flags) {
    REAL(memfd_create);
    DECIDE("memfd_create", -1, name, NULL, -1);
    int fd = real_memfd_create(name, flags);
    faults_done("memfd_create", fd, name, fd);
    return fd;
}

static off_t do_lseek(int fd, off_t offset, int whence) {
    REAL(lseek);
    DECIDE("lseek", fd, NULL, NULL, -1);
    off_t r = real_lseek(fd, offset, whence);
    faults_done("lseek", fd, NULL, r);
    return r;
}
off_t lseek(int fd, off_t offset, int whence) { return do_lseek(fd, offset, whence); }
off_t lseek64(int fd, off_t offset, int whence) { return do_lseek(fd, offset, whence); }

static int do_ftruncate(int fd, off_t length) {
    REAL(ftruncate);
    DECIDE("ftruncate", fd, NULL, NULL, -1);
    int r = real_ftruncate(fd, length);
    faults_done("ftruncate", fd, NULL, r);
    return r;
}
int ftruncate(int fd, off_t length) { return do_ftruncate(fd, length); }
int ftruncate64(int fd, off_t length) { return do_ftruncate(fd, length); }

// The stat family by path shares this body. Flags of 0 follow a symbolic link and
// AT_SYMLINK_NOFOLLOW examines the link itself, which is all that separates stat from lstat; the
// call argument keeps their names apart for the plan.
static int do_fstatat(const char *call, int dirfd, const char *path, struct stat *st, int flags) {
    REAL(fstatat);
    DECIDE(call, dirfd, path, NULL, -1);
    int r = real_fstatat(dirfd, path, st, flags);
    faults_done(call, dirfd, path, r);
    return r;
}
int stat(const char *path, struct stat *st) { return do_fstatat("stat", AT_FDCWD, path, st, 0); }
int stat64(const char *path, struct stat64 *st) {
    // The cast needs struct stat and struct stat64 to have the same layout, as they do on 64-bit
    // Linux.
    return do_fstatat("stat", AT_FDCWD, path, (struct stat *)st, 0);
}
int lstat(const char *path, struct stat *st) {
    return do_fstatat("lstat", AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
int lstat64(const char *path, struct stat64 *st) {
    return do_fstatat("lstat", AT_FDCWD, path, (struct stat *)st, AT_SYMLINK_NOFOLLOW);
}
int fstatat(int dirfd, const char *path, struct stat *st, int flags) {
    return do_fstatat("fstatat", dirfd, path, st, flags);
}
int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags) {
    return do_fstatat("fstatat", dirfd, path, (struct stat *)st, flags);
}

static int do_fstat(int fd, struct stat *st) {
    REAL(fstat);
    DECIDE("fstat", fd, NULL, NULL, -1);
    int r = real_fstat(fd, st);
    faults_done("fstat", fd, NULL, r);
    return r;
}
int fstat(int fd, struct stat *st) { return do_fstat(fd, st); }
int fstat64(int fd, struct stat64 *st) { return do_fstat(fd, (struct stat *)st); }

int access(const char *path, int mode) {
    REAL(access);
    DECIDE("access", -1, path, NULL, -1);
    int r = real_access(path, mode);
    faults_done("access", -1, path, r);
    return r;
}

static FILE *do_fopen(const char *path, const char *mode) {
    REAL(fopen);
    DECIDE("fopen", -1, path, NULL, NULL);
    FILE *f = real_fopen(path, mode);
    // A pointer does not fit the report's numeric result, so success becomes 0 and NULL becomes
    // -1. fileno is asked only of a stream that was opened.
    faults_done("fopen", f != NULL ? fileno(f) : -1, path, f != NULL ? 0 : -1);
    return f;
}
FILE *fopen(const char *path, const char *mode) { return do_fopen(path, mode); }
FILE *fopen64(const char *path, const char *mode) { return do_fopen(path, mode); }

char *fgets(char *buffer, int size, FILE *stream) {
    REAL(fgets);
    DECIDE("fgets", fileno(stream), NULL, NULL, NULL);
    char *r = real_fgets(buffer, size, stream);
    // fgets returns NULL at the end of the file as well as on an error, so a plain end of file is
    // also reported as -1.
    faults_done("fgets", fileno(stream), NULL, r != NULL ? 0 : -1);
    return r;
}

int fclose(FILE *stream) {
    REAL(fclose);
    int error_ = 0;
    // The number is taken before the stream is closed, since fileno may not be used on it
    // afterwards. The real fclose still flushes buffered data when a failure is injected, so the
    // caller can see EOF although the data reached the file.
    int fd = fileno(stream);
    int decision_ = faults_decide("fclose", fd, NULL, NULL, &error_);
    int r = real_fclose(stream);  /* the stream is gone either way */
    faults_done("fclose", fd, NULL, r);
    if (decision_ == FAIL) {
        errno = error_;
        return EOF;
    }
    return r;
}

DIR *opendir(const char *path) {
    REAL(opendir);
    DECIDE("opendir", -1, path, NULL, NULL);
    DIR *d = real_opendir(path);
    faults_done("opendir", -1, path, d != NULL ? 0 : -1);
    return d;
}

// As with close, the directory is really closed before an injected failure is returned. The plan
// gets neither descriptor nor path and can tell this call only by its name.
int closedir(DIR *dir) {
    REAL(closedir);
    int error_ = 0;
    int decision_ = faults_decide("closedir", -1, NULL, NULL, &error_);
    int r = real_closedir(dir);
    faults_done("closedir", -1, NULL, r);
    if (decision_ == FAIL) {
        errno = error_;
        return -1;
    }
    return r;
}

// Does not go through faults_decide: faults_getrandom may answer the call itself, and handled
// tells whether r is the result. Only when it stays 0 are the bytes asked of the real function.
ssize_t getrandom(void *buffer, size_t length, unsigned flags) {
    int handled = 0;
    long r = faults_getrandom(buffer, length, flags, &handled);
    if (handled) {
        return r;
    }
    REAL(getrandom);
    return real_getrandom(buffer, length, flags);
}
