/*
 * Carries messages over a file descriptor, each as a four-byte length in the machine's own byte
 * order followed by that many bytes. Partial reads and writes are continued until the whole piece
 * is through, so callers deal in whole messages.
 */
#include "host/bridge/framing.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace lz::bridge {
namespace {

// All `size` bytes, or fewer when the pipe ends.
std::size_t ReadFully(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, buffer + done, size - done);
        // A signal interrupted the call before any data moved, so it is tried again and not taken
        // for the end.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool WriteFully(int fd, const char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = write(fd, buffer + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

ReadResult ReadMessage(int fd, std::string& message)
{
    char header[4];
    const std::size_t got = ReadFully(fd, header, sizeof header);
    // Ending between two messages is normal; ending inside a header or body is Truncated.
    if (got == 0) return ReadResult::End;
    if (got < sizeof header) return ReadResult::Truncated;
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof length);
    // Checked before the resize, so that the sender's number cannot demand an unlimited
    // allocation.
    if (length > kMaxIncomingMessage) return ReadResult::TooLarge;
    message.resize(length);
    if (ReadFully(fd, message.data(), length) < length) return ReadResult::Truncated;
    return ReadResult::Message;
}

bool WriteMessage(int fd, std::string_view message)
{
    if (message.size() > kMaxOutgoingMessage) return false;
    const auto length = static_cast<std::uint32_t>(message.size());
    char header[4];
    std::memcpy(header, &length, sizeof header);
    return WriteFully(fd, header, sizeof header) && WriteFully(fd, message.data(), message.size());
}

} // namespace lz::bridge
