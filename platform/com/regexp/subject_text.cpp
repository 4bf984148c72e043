/*
 * Converts a text to UTF-8 and records, for the byte where each character starts, its position in
 * the UTF-16 original.
 */
#include "platform/com/regexp/subject_text.h"

#include "platform/base/bstr.h"

namespace lz::regexp {
namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

SubjectText::SubjectText(std::u16string_view text)
{
    utf8_.reserve(text.size());
    positions_.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t start = utf8_.size();
        const std::size_t at = i;
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
        // One character at a time, so that each one's byte offset maps back to its unit.
        utf8_ += Utf16ToUtf8(text.substr(at, i + 1 - at));
        // For "aé" followed by a surrogate pair the characters start at bytes 0, 1 and 3 and map
        // to 0, 1 and 2; the final entry maps byte 7 to the length 4.
        positions_.resize(utf8_.size(), 0);
        positions_[start] = static_cast<std::uint32_t>(at);
    }
    positions_.push_back(static_cast<std::uint32_t>(text.size()));
}

std::size_t SubjectText::NextCharacter(std::size_t offset) const
{
    // `offset` must be the start of a character, as only a lead byte tells the length.
    const auto lead = static_cast<unsigned char>(utf8_[offset]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return offset + length;
}

} // namespace lz::regexp
