// SPDX-License-Identifier: Apache-2.0
// Whether anything is there at the agent's address when the agent does not
// answer: an agent that is not running and one that is hung (stopped with
// SIGSTOP, or too busy to answer) are silent alike over SNMP, but the kernel
// tells them apart. A datagram to a UDP port no socket is bound to is
// refused at once (ICMP port unreachable); one to a bound socket waits in
// its queue, refused by no one.
#pragma once

#include <string>

namespace snmpusers::agent {

enum class Presence {
    nothing_listens,  // the port refused a datagram
    something_bound,  // a socket holds the port, and does not answer
    unknown,          // not a numeric UDP address, or no datagram could be sent
};

// For net-snmp's transport address forms "udp:A.B.C.D:PORT",
// "A.B.C.D[:PORT]", "udp6:[ADDR]:PORT" (port 161 when none is given).
Presence presence_at(const std::string& address);

}  // namespace snmpusers::agent
