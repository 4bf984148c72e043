// How lzcert reads a signature or an envelope that a user hands it: PEM with any
// label, bare Base64 (with line breaks or without) or DER, whichever it is.
#pragma once

#include <cstddef>
#include <string>

namespace lzcert {

// What one message may hold: the platform's sizes are 32-bit, and the Base64 of a
// message must still fit OpenSSL's int sizes.
inline constexpr std::size_t kLargestContent = std::size_t{1} << 30;

// The message's DER bytes from `given`, the bytes read from the input called `name`.
// False with the reason in `error` (which names the input).
bool DecodeMessageBytes(std::string given, const std::string& name, std::string& der, std::string& error);

} // namespace lzcert
