// Length-prefixed UTF-16 texts and their owner.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>
#include <utility>

extern "C" {
LZAPI BSTR SysAllocString(const OLECHAR* text);
LZAPI BSTR SysAllocStringLen(const OLECHAR* text, UINT length); // text may be null: zero-filled
LZAPI BSTR SysAllocStringByteLen(const char* bytes, UINT byteCount);
LZAPI void SysFreeString(BSTR text);
LZAPI UINT SysStringLen(BSTR text);     // 0 for null
LZAPI UINT SysStringByteLen(BSTR text); // 0 for null
LZAPI INT SysReAllocStringLen(BSTR* text, const OLECHAR* source, UINT length);
}

namespace lz {

// Owns one BSTR; a null BSTR is the empty text.
class LZAPI Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text);
    explicit Bstr(const char16_t* text) : Bstr(text ? std::u16string_view(text) : std::u16string_view()) {}
    // Text given as UTF-8 (the code's own literals and the host's strings).
    static Bstr FromUtf8(std::string_view utf8);
    // Takes ownership of an allocated BSTR.
    static Bstr Attach(BSTR text) { Bstr b; b.text_ = text; return b; }

    Bstr(const Bstr& other);
    Bstr& operator=(const Bstr& other);
    Bstr(Bstr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept;
    ~Bstr() { SysFreeString(text_); }

    BSTR get() const { return text_; }
    UINT length() const { return SysStringLen(text_); }
    bool empty() const { return length() == 0; }
    std::u16string_view view() const { return {text_ ? text_ : u"", length()}; }
    std::string utf8() const;
    BSTR detach() { return std::exchange(text_, nullptr); }
    // Frees the current text and hands out the slot for an output parameter.
    BSTR* out();

private:
    BSTR text_ = nullptr;
};

LZAPI std::string Utf16ToUtf8(std::u16string_view text);
LZAPI std::u16string Utf8ToUtf16(std::string_view text);

} // namespace lz
