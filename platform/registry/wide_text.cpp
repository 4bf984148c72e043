/*
 * Converts key paths and names between the caller's UTF-16 and the stored UTF-8, and produces the
 * folded form used for comparison. ToStorage and FromStorage must stay exact inverses for unpaired
 * surrogates, or a name would come back changed. FoldedStorage folds first and encodes second,
 * because Fold works on UTF-16 units.
 */
#include "platform/registry/wide_text.h"

#include "platform/base/bstr.h"

#include <cwctype>
#include <locale.h>

namespace lz::registry {

Path SplitPath(std::u16string_view path)
{
    Path parts;
    std::size_t start = 0;
    // For A, two backslashes and B, the ranges are 0-1, 2-2 and 3-4; the middle one is empty and
    // dropped. Setting start to end + 1 after the last part takes it past size and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

namespace {
bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
} // namespace

// Well-formed runs take the shared conversion; an unpaired surrogate, which that
// conversion would replace, is written in its three-byte form instead.
std::string ToStorage(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (!IsSurrogate(unit)) continue;
        // A high surrogate followed by a low one is a proper pair: both units are stepped over and
        // stay in the current run.
        if (unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        // The pending run goes out first to keep the order. A lone 0xD800 then becomes the bytes
        // ED A0 80.
        out += Utf16ToUtf8(text.substr(run, i - run));
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
        run = i + 1;
    }
    out += Utf16ToUtf8(text.substr(run));
    return out;
}

std::u16string FromStorage(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t run = 0;
    // Adding 2 to i, rather than subtracting it from size, keeps texts shorter than three bytes
    // from wrapping the unsigned bound.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        const auto third = static_cast<unsigned char>(text[i + 2]);
        // ED A0..BF xx is a surrogate's three-byte form, as ToStorage writes one.
        if (lead != 0xED || second < 0xA0 || second > 0xBF || (third & 0xC0) != 0x80) continue;
        out += Utf8ToUtf16(text.substr(run, i - run));
        // Reverses the three-byte form: ED A0 80 gives 0xD000 | 0x800 | 0, which is 0xD800.
        out += static_cast<char16_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F));
        i += 2;
        run = i + 1;
    }
    out += Utf8ToUtf16(text.substr(run));
    return out;
}

namespace {
// Upper-casing must not follow the process's locale, or two processes could fold
// one name differently.
locale_t FoldingLocale()
{
    // Created once and kept for the life of the process; null if the locale is not available, in
    // which case Fold changes ASCII letters only.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}
} // namespace

std::u16string Fold(std::u16string_view text)
{
    std::u16string out(text);
    const locale_t locale = FoldingLocale();
    for (char16_t& c : out) {
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        } else if (locale && (c < 0xD800 || c > 0xDFFF)) {
            const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
            // Each unit is replaced by at most one unit, so the length never changes: U+00E9
            // becomes U+00C9. An upper-case form that does not fit one unit is ignored, and
            // surrogates are left as they are.
            if (upper <= 0xFFFF && (upper < 0xD800 || upper > 0xDFFF)) c = static_cast<char16_t>(upper);
        }
    }
    return out;
}

std::string FoldedStorage(std::u16string_view text) { return ToStorage(Fold(text)); }

} // namespace lz::registry
