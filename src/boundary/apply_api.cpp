// SPDX-License-Identifier: Apache-2.0
// SNMPApplyUsers, in an object of its own: a program that links api.cpp's
// calls from a static archive (the fuzz targets) does not pull in the apply
// and the agent's service behind it.
#include "apply_sequence.hpp"
#include "audit.hpp"
#include "last_error.hpp"
#include "snmpusers.h"

extern "C" SNMPUSERS_API int SNMPApplyUsers(void) {
    snmpusers::AuditedChange change;
    snmpusers::Operation operation("SNMPApplyUsers", SNMPUSERS_ERROR_IO);
    try {
        return operation.finish(snmpusers::apply::apply_users());
    } catch (...) {
        return operation.finish(-1);
    }
}
