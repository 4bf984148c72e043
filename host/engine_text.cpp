/*
 * Re-encodes text between UTF-16 and the engine's byte strings. On the way out each half of a
 * surrogate pair gets three bytes of its own; on the way in the lead byte picks the length, and
 * such halves come back as neighbouring units that form the pair again. UTF-8 output goes through
 * UTF-16 first, because only there do the two halves meet.
 */
#include "host/engine_text.h"

#include "platform/base/bstr.h"

namespace lz::host {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUnit(std::string& out, char16_t unit)
{
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

bool IsContinuation(std::string_view text, std::size_t at)
{
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

} // namespace

std::string Utf16ToEngine(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char16_t unit : text) AppendUnit(out, unit);
    return out;
}

std::u16string EngineToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        auto continuation = [&](std::size_t k) { return static_cast<char32_t>(text[i + k]) & 0x3F; };
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            i += 1;
        } else if ((lead & 0xE0) == 0xC0 && IsContinuation(text, i + 1)) {
            out += static_cast<char16_t>(((lead & 0x1F) << 6) | continuation(1));
            i += 2;
        } else if ((lead & 0xF0) == 0xE0 && IsContinuation(text, i + 1) && IsContinuation(text, i + 2)) {
            out += static_cast<char16_t>(((lead & 0x0F) << 12) | (continuation(1) << 6) | continuation(2));
            i += 3;
        } else if ((lead & 0xF8) == 0xF0 && IsContinuation(text, i + 1) && IsContinuation(text, i + 2) &&
                   IsContinuation(text, i + 3)) {
            const char32_t code =
                ((lead & 0x07) << 18) | (continuation(1) << 12) | (continuation(2) << 6) | continuation(3);
            // Four bytes can also spell values that have no surrogate pair. F0 9F 98 80 gives
            // 0x1F600; less 0x10000 that is 0xF600, whose upper bits 0x3D and low ten bits 0x200
            // make D83D DE00.
            if (code >= 0x10000 && code <= 0x10FFFF) {
                out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
            } else {
                out += kReplacement;
            }
            i += 4;
        } else {
            // Only one byte is skipped, so decoding picks up again at the very next one: a text
            // ending in E2 82 yields two replacements.
            out += kReplacement;
            i += 1;
        }
    }
    return out;
}

std::string EngineToUtf8(std::string_view text) { return Utf16ToUtf8(EngineToUtf16(text)); }

} // namespace lz::host
