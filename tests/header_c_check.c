// SPDX-License-Identifier: Apache-2.0
/* The public header compiles as strict C and its functions link. */
#include <snmpusers.h>
#include <stdio.h>

int main(void) {
    SNMPConfigRecord record;
    unsigned char settings[4] = {0, 0, 0, 0};
    int (*ops[])(void) = {InitBackupConf, createDefaultSNMPConfFile};
    SNMPUserSettings word = SNMP_USER_SETTINGS(SNMP_STATUS_ENABLED, SNMP_ACCESS_READ_WRITE,
                                               SNMP_AUTH_SHA, SNMP_PRIV_AES);
    (void)record;
    (void)settings;
    (void)ops;
    printf("settings word %08x, record %u bytes\n", (unsigned)word, (unsigned)sizeof record);
    return word == 0x02010201u && sizeof record == 106 ? 0 : 1;
}
