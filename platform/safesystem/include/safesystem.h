// SPDX-License-Identifier: Apache-2.0
/*
 * Signal-safe process helpers (development stand-in).
 */
#ifndef SAFESYSTEM_H
#define SAFESYSTEM_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Waits for the one child `pid` as waitpid(2) does, retrying when a signal
 * interrupts the wait. Returns waitpid's result. A pid <= 0 (any child, or a
 * process group) is refused with -1 and errno EINVAL. */
int sigwrap_waitpid(pid_t pid, int *status, int options);

#ifdef __cplusplus
}
#endif

#endif /* SAFESYSTEM_H */
