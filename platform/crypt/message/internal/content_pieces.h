// The content of a streamed message, read in pieces of a bounded size.
#pragma once

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/message/message_streams.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lz::crypt {

// The piece size: large enough that calls cost nothing beside the work on the
// bytes, small enough that memory does not follow the content's size.
inline constexpr std::size_t kContentPiece = std::size_t{1} << 20;

// Feeds exactly size bytes of source to consume (bool(const BYTE*, std::size_t)),
// piece by piece. False with the last error of the failing step: the source's, the
// consumer's, or ERROR_HANDLE_EOF for a source that ends early.
template <typename Consume>
bool ReadContentPieces(std::uint64_t size, const lz::MessageSource& source, Consume&& consume)
{
    std::vector<BYTE> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kContentPiece)));
    for (std::uint64_t left = size; left > 0;) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        std::size_t read = 0;
        if (!source(piece.data(), wanted, read)) return false;
        if (read == 0 || read > wanted) return Failed<bool>(ERROR_HANDLE_EOF, false);
        if (!consume(piece.data(), read)) return false;
        left -= read;
    }
    return true;
}

} // namespace lz::crypt
