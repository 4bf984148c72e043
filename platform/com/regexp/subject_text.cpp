#include "platform/com/regexp/subject_text.h"

namespace lz::regexp {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

SubjectText::SubjectText(std::u16string_view text)
{
    utf8_.reserve(text.size());
    positions_.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t start = utf8_.size();
        const char16_t unit = text[i];
        char32_t c = unit;
        const std::size_t at = i;
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            c = kReplacement;
        }
        AppendUtf8(utf8_, c);
        positions_.resize(utf8_.size(), 0);
        positions_[start] = static_cast<std::uint32_t>(at);
    }
    positions_.push_back(static_cast<std::uint32_t>(text.size()));
}

std::size_t SubjectText::NextCharacter(std::size_t offset) const
{
    const auto lead = static_cast<unsigned char>(utf8_[offset]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return offset + length;
}

} // namespace lz::regexp
