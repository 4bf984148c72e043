// Length-prefixed UTF-16 texts: a 32-bit byte count, the units, then one zero unit.
#include "platform/base/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// The block starts at the byte count; the text starts after it.
std::uint32_t* PrefixOf(BSTR text) { return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(text) - kPrefix); }

// Allocates room for byteCount bytes plus a whole zero unit; bytes may be null.
BSTR AllocateBytes(const void* bytes, std::size_t byteCount)
{
    // Keeps the count within its 32-bit prefix and the block size below from wrapping where size_t
    // is 32 bits wide.
    if (byteCount > std::numeric_limits<std::uint32_t>::max() - kPrefix - 2 * sizeof(OLECHAR)) return nullptr;
    // Rounded up to whole units so that an odd byte count still ends in a full zero unit.
    const std::size_t blockSize = kPrefix + byteCount + 2 * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(blockSize));
    if (!block) return nullptr;
    const auto count = static_cast<std::uint32_t>(byteCount);
    std::memcpy(block, &count, kPrefix);
    char* text = block + kPrefix;
    // Without a source the text is zero-filled, so a caller can allocate first and write the units
    // afterwards.
    if (bytes)
        std::memcpy(text, bytes, byteCount);
    else
        std::memset(text, 0, byteCount);
    // With 3 bytes, the first zero completes the second unit, the next two form the terminator and
    // the fourth is spare.
    std::memset(text + byteCount, 0, 2 * sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(text);
}

// The text must not be null and must end in a zero unit; SysAllocString tests for null first.
std::size_t UnitLength(const OLECHAR* text)
{
    std::size_t n = 0;
    while (text[n]) ++n;
    return n;
}

} // namespace

extern "C" {

// Copies up to the first zero unit; a text with zeros inside needs SysAllocStringLen, which takes
// the length instead.
BSTR SysAllocString(const OLECHAR* text)
{
    if (!text) return nullptr;
    return AllocateBytes(text, UnitLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length)
{
    // Widened before multiplying: with a 64-bit size_t, a length of 0x80000000 becomes 0x100000000
    // bytes and is refused, where 32-bit arithmetic would wrap to 0.
    return AllocateBytes(text, static_cast<std::size_t>(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount) { return AllocateBytes(bytes, byteCount); }

// The pointer must be the start of a text made by the functions above, because the block to free
// is found by stepping back over the prefix.
void SysFreeString(BSTR text)
{
    if (text) std::free(PrefixOf(text));
}

// The length comes from the prefix, so zero units inside the text count. An odd last byte is
// dropped: 3 bytes give length 1.
UINT SysStringLen(BSTR text) { return text ? *PrefixOf(text) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR text) { return text ? *PrefixOf(text) : 0; }

INT SysReAllocStringLen(BSTR* text, const OLECHAR* source, UINT length)
{
    if (!text) return FALSE;
    // The source may lie inside the old text, so the new one is made first.
    BSTR fresh = SysAllocStringLen(source, length);
    // On failure the old text stays in place and still belongs to the caller.
    if (!fresh) return FALSE;
    SysFreeString(*text);
    *text = fresh;
    return TRUE;
}

} // extern "C"

namespace lz {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Splits the value into groups of six bits behind a lead byte that tells the length: U+20AC gives
// E2 82 AC. Surrogates are not checked here, so Utf16ToUtf8 replaces unpaired ones beforehand.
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

// Values from 0x10000 up become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits
// 0x3D give D83D and lower ten bits 0x200 give DE00. The value must not exceed 0x10FFFF.
void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

} // namespace

std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The reverse of AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // second unit is then skipped, or it would be taken for an unpaired surrogate.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            AppendUtf8(out, kReplacement); // an unpaired surrogate has no UTF-8 form
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // Allowed range of the second byte excludes overlong forms, surrogates and values past U+10FFFF.
        int continuation = 0;
        // These bounds apply to the second byte only; later bytes may be anything from 80 to BF.
        // E0 80 is refused because E0 needs at least A0, and ED A0 because it would start a
        // surrogate.
        unsigned char low = 0x80, high = 0xBF;
        char32_t value = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            value = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            value = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            // A byte that cannot start a sequence (80 to C1, F5 to FF) costs one replacement by
            // itself.
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // A broken sequence yields one replacement for its longest valid beginning.
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < continuation; ++k, ++j) {
            // On either break j stays at the first byte that does not fit, so the outer loop reads
            // it again as a new lead: E2 82 41 gives U+FFFD and then "A".
            if (j >= text.size()) { complete = false; break; }
            const auto b = static_cast<unsigned char>(text[j]);
            const bool ok = k == 0 ? (b >= low && b <= high) : IsContinuation(b);
            if (!ok) { complete = false; break; }
            // Each byte adds six bits: for E2 82 AC the value goes 0x2, 0x82, 0x20AC.
            value = (value << 6) | (b & 0x3F);
        }
        AppendUtf16(out, complete ? value : kReplacement);
        i = j;
    }
    return out;
}

// An empty view still allocates, so the result is an empty text with a non-null pointer, unlike a
// default-constructed Bstr.
Bstr::Bstr(std::u16string_view text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}

Bstr Bstr::FromUtf8(std::string_view utf8) { return Bstr(Utf8ToUtf16(utf8)); }

// Copies by byte count, which preserves zero units inside the text and an odd last byte; null
// stays null.
Bstr::Bstr(const Bstr& other)
    : text_(other.text_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(other.text_), SysStringByteLen(other.text_))
                        : nullptr)
{
}

Bstr& Bstr::operator=(const Bstr& other)
{
    if (this != &other) {
        Bstr copy(other);
        // The swap leaves the old text in copy, whose destructor frees it.
        std::swap(text_, copy.text_);
    }
    return *this;
}

Bstr& Bstr::operator=(Bstr&& other) noexcept
{
    // Without this test, moving a Bstr onto itself would free the text it is meant to keep.
    if (this != &other) {
        SysFreeString(text_);
        text_ = std::exchange(other.text_, nullptr);
    }
    return *this;
}

std::string Bstr::utf8() const { return Utf16ToUtf8(view()); }

BSTR* Bstr::out()
{
    // The old text is freed before the slot is handed out, since a callee that just overwrites the
    // pointer would leak it. It is gone even if that callee then fails.
    SysFreeString(std::exchange(text_, nullptr));
    return &text_;
}

} // namespace lz
