#include "host/bridge/loopback_peer.h"

#include "platform/base/file_contents.h"

#include <arpa/inet.h>

#include <charconv>

namespace lz::bridge {
namespace {

constexpr unsigned kTimeWait = 6;

// "0100007F:1F90" (the address as the kernel holds it in memory, the port as a number).
bool ParseEndpoint(std::string_view text, std::uint32_t& address, std::uint16_t& port)
{
    const auto colon = text.find(':');
    if (colon != 8 || text.size() != 13) return false;
    std::uint32_t raw = 0;
    if (std::from_chars(text.data(), text.data() + 8, raw, 16).ptr != text.data() + 8) return false;
    if (std::from_chars(text.data() + 9, text.data() + 13, port, 16).ptr != text.data() + 13) return false;
    address = ntohl(raw);
    return true;
}

std::string_view NextField(std::string_view& line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return line = {};
    line.remove_prefix(start);
    const auto end = std::min(line.find(' '), line.size());
    const std::string_view field = line.substr(0, end);
    line.remove_prefix(end);
    return field;
}

} // namespace

std::optional<uid_t> PeerOwnerIn(std::string_view table, const LoopbackConnection& connection)
{
    while (!table.empty()) {
        const auto end = std::min(table.find('\n'), table.size());
        std::string_view line = table.substr(0, end);
        table.remove_prefix(std::min(end + 1, table.size()));
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        (void)NextField(line);
        std::uint32_t localAddress = 0, remoteAddress = 0;
        std::uint16_t localPort = 0, remotePort = 0;
        if (!ParseEndpoint(NextField(line), localAddress, localPort) ||
            !ParseEndpoint(NextField(line), remoteAddress, remotePort))
            continue; // the heading, or a line of another form
        if (localAddress != connection.peerAddress || localPort != connection.peerPort ||
            remoteAddress != connection.ownAddress || remotePort != connection.ownPort)
            continue;
        const std::string_view state = NextField(line);
        unsigned stateNumber = 0;
        if (std::from_chars(state.data(), state.data() + state.size(), stateNumber, 16).ptr != state.data() + state.size() ||
            stateNumber == kTimeWait)
            return std::nullopt;
        (void)NextField(line);
        (void)NextField(line);
        (void)NextField(line);
        const std::string_view owner = NextField(line);
        uid_t uid = 0;
        if (owner.empty() || std::from_chars(owner.data(), owner.data() + owner.size(), uid).ptr != owner.data() + owner.size())
            return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> PeerOwner(const LoopbackConnection& connection)
{
    std::string table, error;
    if (!ReadFileContents("/proc/net/tcp", table, error)) return std::nullopt;
    return PeerOwnerIn(table, connection);
}

std::optional<std::uint32_t> Ipv4Address(const std::string& text)
{
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

} // namespace lz::bridge
