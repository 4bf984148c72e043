// The browsers' native messaging framing: each message is a 32-bit length in the
// machine's byte order, then that many bytes of UTF-8 JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lz::bridge {

// What a page may send in one message, and what we send back: browsers refuse a
// message from the host over 1 MiB.
inline constexpr std::uint32_t kMaxIncomingMessage = 4u << 20;
inline constexpr std::uint32_t kMaxOutgoingMessage = 1u << 20;

enum class ReadResult {
    Message,
    End,       // the browser closed the pipe between messages
    Truncated, // the pipe closed inside a message
    TooLarge,  // the length exceeds kMaxIncomingMessage; the stream cannot be trusted further
};

// Reads one message from `fd` into `message`.
ReadResult ReadMessage(int fd, std::string& message);

// Writes one message; false when it is over kMaxOutgoingMessage (nothing written)
// or the pipe failed.
bool WriteMessage(int fd, std::string_view message);

} // namespace lz::bridge
