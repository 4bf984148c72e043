/*
 * Finds which user owns the other end of a loopback TCP connection by asking the kernel's socket
 * diagnostics over netlink, and converts dotted IPv4 text to a number. Addresses and ports are in
 * host byte order at this interface and in network order inside the kernel messages. Any failure
 * or doubt gives an empty result, so callers must treat empty as owner unknown.
 */
#include "host/bridge/loopback_peer.h"

#include "platform/base/file_descriptor.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace lz::bridge {

std::optional<uid_t> PeerOwner(const LoopbackConnection& connection)
{
    const FileDescriptor diag(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, not a dump
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The socket wanted is the peer's, so its address and port are the source and our own end is
    // the destination. Swapped, the query would find our own socket and report our own user.
    message.request.id.idiag_src[0] = htonl(connection.peerAddress);
    message.request.id.idiag_sport = htons(connection.peerPort);
    message.request.id.idiag_dst[0] = htonl(connection.ownAddress);
    message.request.id.idiag_dport = htons(connection.ownPort);
    // No cookie is known, so the kernel matches on addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    alignas(nlmsghdr) char answer[8192];
    ssize_t length = 0;
    do
        length = recv(diag.get(), answer, sizeof answer, 0);
    while (length < 0 && errno == EINTR);
    // This also catches a failed recv, whose length is -1.
    if (length < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // NLMSG_ERROR: no such socket.
    if (!NLMSG_OK(header, static_cast<unsigned>(length)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // A socket in TIME_WAIT no longer belongs to a process, so its uid field says nothing about an
    // owner.
    if (found->idiag_state == TCP_TIME_WAIT) return std::nullopt;
    // The kernel answers for the exact socket it was asked for; still, a mismatch is no owner.
    if (found->id.idiag_sport != message.request.id.idiag_sport || found->id.idiag_dport != message.request.id.idiag_dport ||
        found->id.idiag_src[0] != message.request.id.idiag_src[0] || found->id.idiag_dst[0] != message.request.id.idiag_dst[0])
        return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
}

std::optional<std::uint32_t> Ipv4Address(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

} // namespace lz::bridge
