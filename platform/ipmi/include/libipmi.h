// SPDX-License-Identifier: Apache-2.0
/*
 * Local IPMI session and raw command interface (development stand-in).
 *
 * This build talks to a simulated controller described by the file named in
 * the environment variable LIBIPMI_SIM_CONTROLLER; see platform/README.md.
 */
#ifndef LIBIPMI_H
#define LIBIPMI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Session handle. The caller provides the storage and passes it to every
 * call; LIBIPMI_Create_IPMI_Local_Session_Ext fills it in. */
typedef struct ipmi20_session {
    int open;          /* non-zero while the session can carry commands */
    int connection_id; /* which simulated connection this is, 0 when closed */
} IPMI20_SESSION_T;

/* Opens a session on the local controller. Returns 0 when the session is
 * open, non-zero otherwise (the handle is then marked closed). */
int LIBIPMI_Create_IPMI_Local_Session_Ext(IPMI20_SESSION_T *session,
                                          char *user_name, char *password,
                                          uint8_t *privilege, int arg5,
                                          int arg6, int arg7, int arg8,
                                          int arg9, int timeout_s);

/* Sends a raw command and waits for its response. On success returns 0 and
 * the response (completion code first, then data) is in `response`, with
 * *response_len set to its length; *response_len on entry is the capacity of
 * `response`, which is never written past. Returns non-zero on failure. */
int LIBIPMI_Send_RAW_IPMI2_0_Command(IPMI20_SESSION_T *session, uint8_t lun,
                                     uint8_t netfn_lun, uint8_t command,
                                     uint8_t *request, uint32_t request_len,
                                     uint8_t *response, uint32_t *response_len,
                                     int timeout_s);

/* Releases the session. Safe on a handle whose session failed to open. */
void LIBIPMI_CloseSession(IPMI20_SESSION_T *session);

#ifdef __cplusplus
}
#endif

#endif /* LIBIPMI_H */
