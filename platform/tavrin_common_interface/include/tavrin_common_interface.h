// SPDX-License-Identifier: Apache-2.0
/*
 * Password record cipher (development stand-in).
 *
 * Deciphers and enciphers fixed-size password fields in place. This build
 * uses AES-128-CTR with a key taken from TAVRIN_STUB_KEY; see
 * platform/README.md.
 */
#ifndef TAVRIN_COMMON_INTERFACE_H
#define TAVRIN_COMMON_INTERFACE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Deciphers `length` bytes of `data` in place; the length does not change.
 * Returns 0 on success, non-zero on a null pointer, a length outside 1..64 or
 * a cipher failure, leaving `data` untouched. */
int TavrinPwDecrypt(char *data, int length);

/* Enciphers `length` bytes of `data` in place, the inverse of
 * TavrinPwDecrypt; same arguments and results. */
int TavrinPwEncrypt(char *data, int length);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIN_COMMON_INTERFACE_H */
