// SPDX-License-Identifier: Apache-2.0
/*
 * File and buffer helpers (development stand-in).
 */
#ifndef UNIX_UTILS_H
#define UNIX_UTILS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Moves `source` over `destination`, replacing it atomically, also when the
 * two are on different file systems. Returns 0 on success; -1 with errno set
 * on failure, in which case the destination is left as it was (except when
 * only the final steps fail, after the new contents are in place: flushing
 * the destination's directory or removing the source). */
int moveFile(const char *source, const char *destination);

/* Returns 1 when the string in `buffer` does not fit in `size` bytes with its
 * terminating NUL (no NUL among the first `size` bytes), or `buffer` is NULL;
 * 0 when it fits. Never reads past `size` bytes. */
int CheckBufferOverflow(const char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* UNIX_UTILS_H */
