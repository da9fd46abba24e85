// SPDX-License-Identifier: Apache-2.0
#include "bus.hpp"

namespace snmpusersd {

long sender_uid(sd_bus_message* message) {
    // Without SD_BUS_CREDS_AUGMENT: only what the bus daemon vouches for
    // (the uid it read from the peer's socket), nothing read from /proc.
    Creds creds;
    if (sd_bus_query_sender_creds(message, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID, creds.out()) < 0) {
        return -1;
    }
    uid_t uid = 0;
    if (sd_bus_creds_get_euid(creds.get(), &uid) >= 0 || sd_bus_creds_get_uid(creds.get(), &uid) >= 0) {
        return static_cast<long>(uid);
    }
    return -1;
}

}  // namespace snmpusersd
