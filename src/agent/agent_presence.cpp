// SPDX-License-Identifier: Apache-2.0
#include "agent_presence.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "unique_fd.hpp"

namespace snmpusers::agent {
namespace {

// Turns a textual UDP address into a socket address and asks the kernel whether anything is bound
// there. presence_at gives the text to udp_peer, which picks the IPv4 or IPv6 parser by prefix;
// the parser fills a Peer, whose length tells connect how much of the storage is in use. Text that
// does not parse never reaches probe and gives Presence::unknown. Only numeric addresses parse, so
// no name lookup can delay the answer.
struct Peer {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The whole text must be a decimal number from 1 to 65535: "161x" stops the parse before its end,
// and 70000 fits an unsigned but fails the range test.
std::optional<unsigned> port_of(std::string_view text) {
    unsigned port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

std::optional<Peer> ipv4_peer(std::string_view text) {
    const auto colon = text.find(':');
    const std::string host(text.substr(0, colon));
    const auto port = colon == std::string_view::npos ? std::optional<unsigned>(161) : port_of(text.substr(colon + 1));
    Peer peer;
    auto* in = reinterpret_cast<sockaddr_in*>(&peer.address);
    if (!port || ::inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) {
        return std::nullopt;
    }
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(*port));
    peer.length = sizeof *in;
    return peer;
}

std::optional<Peer> ipv6_peer(std::string_view text) {
    if (!text.starts_with('[')) {
        return std::nullopt;
    }
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string host(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    // For "[::1]:1161" the bracket closes at 4, so host is "::1" and rest ":1161". Anything but a
    // colon after the bracket is refused.
    const auto port = rest.empty() ? std::optional<unsigned>(161)
                                   : rest.starts_with(':') ? port_of(rest.substr(1)) : std::nullopt;
    Peer peer;
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer.address);
    if (!port || ::inet_pton(AF_INET6, host.c_str(), &in6->sin6_addr) != 1) {
        return std::nullopt;
    }
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<uint16_t>(*port));
    peer.length = sizeof *in6;
    return peer;
}

std::optional<Peer> udp_peer(std::string_view address) {
    if (address.starts_with("udp6:")) {
        return ipv6_peer(address.substr(5));
    }
    if (address.starts_with("udp:")) {
        address.remove_prefix(4);
    }
    return ipv4_peer(address);
}

// Sends an empty datagram (nothing an agent answers) on a connected socket
// and waits briefly for the refusal, which on loopback comes at once.
Presence probe(const Peer& peer) {
    UniqueFd fd(::socket(peer.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a UDP socket sends nothing; it ties the socket to the peer, so that the kernel
    // reports a refusal here as ECONNREFUSED.
    if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer.address), peer.length) != 0) {
        return Presence::unknown;
    }
    // Two tries: a refusal delayed past the first wait on a loaded machine
    // must not make a stopped agent look hung.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A refusal that arrived after the previous wait is still pending on the socket, and this
        // send reports it.
        if (::send(fd.get(), "", 0, 0) != 0) {
            return errno == ECONNREFUSED ? Presence::nothing_listens : Presence::unknown;
        }
        pollfd waiting{fd.get(), POLLIN, 0};
        char byte = 0;
        // poll also wakes for a pending socket error, though only POLLIN is asked for; recv then
        // fetches that error. A datagram that does arrive is no refusal, so the loop goes on.
        if (::poll(&waiting, 1, 100) > 0 && ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == ECONNREFUSED) {
            return Presence::nothing_listens;
        }
    }
    return Presence::something_bound;
}

}  // namespace

Presence presence_at(const std::string& address) {
    const auto peer = udp_peer(address);
    return peer ? probe(*peer) : Presence::unknown;
}

}  // namespace snmpusers::agent
