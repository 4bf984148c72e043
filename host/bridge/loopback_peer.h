// Who is on the other end of a TCP connection on this computer. TCP has no peer
// credentials, but the kernel's table of sockets names the owner of the client's end:
// the entry whose local address is the peer's and whose remote address is ours.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace lz::bridge {

struct LoopbackConnection {
    std::uint32_t peerAddress; // IPv4, host byte order (127.0.0.1 is 0x7F000001)
    std::uint16_t peerPort;
    std::uint32_t ownAddress;
    std::uint16_t ownPort;
};

// The owner of the connection's client socket in a table of /proc/net/tcp's form;
// nothing when no live entry matches (a closed socket's TIME_WAIT entry names no owner).
std::optional<uid_t> PeerOwnerIn(std::string_view table, const LoopbackConnection& connection);

// The same, read from this process's /proc/net/tcp.
std::optional<uid_t> PeerOwner(const LoopbackConnection& connection);

// "127.0.0.1" to 0x7F000001; nothing for anything but a dotted IPv4 address.
std::optional<std::uint32_t> Ipv4Address(const std::string& text);

} // namespace lz::bridge
