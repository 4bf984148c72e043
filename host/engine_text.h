// Texts between the script engine and the component model. The engine keeps its
// strings in CESU-8: every UTF-16 unit, surrogates included, is encoded on its own,
// so unpaired surrogates and embedded NUL characters survive a round trip.
#pragma once

#include <string>
#include <string_view>

namespace lz::host {

std::string Utf16ToEngine(std::u16string_view text);
// Also accepts the four-byte UTF-8 form, which the engine produces for texts given
// to it as plain UTF-8; bytes that form no character become U+FFFD.
std::u16string EngineToUtf16(std::string_view text);
// For output: pairs are joined into one character, unpaired surrogates become U+FFFD.
std::string EngineToUtf8(std::string_view text);

} // namespace lz::host
