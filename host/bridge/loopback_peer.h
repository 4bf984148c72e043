// Who is on the other end of a TCP connection on this computer. TCP has no peer
// credentials, but the kernel knows the owner of the client's socket: the one whose
// local address is the peer's and whose remote address is ours. It is asked for that
// one socket (sock_diag), which costs the same however many sockets the computer has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lz::bridge {

struct LoopbackConnection {
    std::uint32_t peerAddress; // IPv4, host byte order (127.0.0.1 is 0x7F000001)
    std::uint16_t peerPort;
    std::uint32_t ownAddress;
    std::uint16_t ownPort;
};

// The owner of the connection's client socket; nothing when the kernel knows no such
// socket, or only its TIME_WAIT remains (which names no owner).
std::optional<uid_t> PeerOwner(const LoopbackConnection& connection);

// "127.0.0.1" to 0x7F000001; nothing for anything but a dotted IPv4 address.
std::optional<std::uint32_t> Ipv4Address(const std::string& text);

} // namespace lz::bridge
