// Identifiers in their text forms, and fresh random ones.
#include "platform/base/guid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kBracedLength = 38; // without the terminator

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into 37 bytes.
void Format(const GUID& g, const char* pattern, char* out, std::size_t size)
{
    // Both patterns take these eleven values in this order; the first two bytes of Data4 stand
    // before the last dash and the other six after it.
    std::snprintf(out, size, pattern, static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

constexpr const char* kUpperBraced = "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}";
constexpr const char* kLowerBare = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The caller must make sure that at + digits lies within the text, as ParseBare does by its length
// test. At most eight digits fit in value.
bool ReadHex(std::u16string_view text, std::size_t at, int digits, std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(text[at + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        value = value * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
}

// The 36 characters between the braces.
bool ParseBare(std::u16string_view text, GUID& guid)
{
    // The length is tested first, which keeps the fixed positions here and below within the text.
    if (text.size() != 36 || text[8] != u'-' || text[13] != u'-' || text[18] != u'-' || text[23] != u'-')
        return false;
    std::uint32_t value;
    GUID g{};
    if (!ReadHex(text, 0, 8, value)) return false;
    g.Data1 = value;
    if (!ReadHex(text, 9, 4, value)) return false;
    g.Data2 = static_cast<std::uint16_t>(value);
    if (!ReadHex(text, 14, 4, value)) return false;
    g.Data3 = static_cast<std::uint16_t>(value);
    // Where each byte pair of Data4 starts; the jump from 21 to 24 steps over the dash at 23.
    const std::size_t byteStarts[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, byteStarts[i], 2, value)) return false;
        g.Data4[i] = static_cast<std::uint8_t>(value);
    }
    // Assigned only after every field has parsed, so a malformed text leaves the caller's
    // identifier unchanged.
    guid = g;
    return true;
}

// The text must be non-null and zero-terminated, since the view measures it; both callers handle
// null themselves.
bool ParseBraced(LPCOLESTR text, GUID& guid)
{
    const std::u16string_view view(text);
    return view.size() == kBracedLength && view.front() == u'{' && view.back() == u'}' &&
           ParseBare(view.substr(1, 36), guid);
}

} // namespace

extern "C" {

int StringFromGUID2(REFGUID guid, LPOLESTR text, int size)
{
    // The buffer needs 39 characters, the 38 visible ones and the terminator; a smaller one is
    // left untouched.
    if (!text || size < kBracedLength + 1) return 0;
    char narrow[kBracedLength + 1];
    Format(guid, kUpperBraced, narrow, sizeof narrow);
    // The bound is inclusive so that the terminator is copied too. Each character is ASCII, so
    // widening it is enough.
    for (int i = 0; i <= kBracedLength; ++i) text[i] = static_cast<OLECHAR>(narrow[i]);
    return kBracedLength + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid)
{
    if (!clsid) return E_INVALIDARG;
    // A null text is not an error: it stands for the null identifier.
    if (!text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    return ParseBraced(text, *clsid) ? S_OK : CO_E_CLASSSTRING;
}

// Differs from CLSIDFromString only in the error for a malformed text, E_INVALIDARG instead of
// CO_E_CLASSSTRING.
HRESULT IIDFromString(LPCOLESTR text, IID* iid)
{
    if (!iid) return E_INVALIDARG;
    if (!text) {
        *iid = GUID_NULL;
        return S_OK;
    }
    return ParseBraced(text, *iid) ? S_OK : E_INVALIDARG;
}

LONG UuidCreate(UUID* uuid)
{
    if (!uuid) return E_INVALIDARG;
    unsigned char bytes[16];
    // The bytes are checked before the copy, so a failing generator leaves the caller's identifier
    // as it was.
    if (RAND_bytes(bytes, sizeof bytes) != 1) return E_FAIL;
    std::memcpy(uuid, bytes, sizeof bytes);
    // The top four bits are overwritten with the version: 0xABCD becomes 0x4BCD.
    uuid->Data3 = static_cast<std::uint16_t>((uuid->Data3 & 0x0FFF) | 0x4000); // version 4
    // The top two bits become 10, so 0xFF turns into 0xBF and this byte's first hex digit is 8, 9,
    // a or b.
    uuid->Data4[0] = static_cast<std::uint8_t>((uuid->Data4[0] & 0x3F) | 0x80); // variant 1
    return RPC_S_OK;
}

LONG UuidToStringA(const UUID* uuid, unsigned char** text)
{
    if (!uuid || !text) return E_INVALIDARG;
    // Room for 36 characters and the terminator. The caller owns the block, and RpcStringFreeA
    // releases it with the matching free.
    auto* out = static_cast<char*>(std::malloc(37));
    if (!out) return E_OUTOFMEMORY;
    Format(*uuid, kLowerBare, out, 37);
    *text = reinterpret_cast<unsigned char*>(out);
    return RPC_S_OK;
}

LONG UuidToStringW(const UUID* uuid, unsigned short** text)
{
    if (!uuid || !text) return E_INVALIDARG;
    char narrow[37];
    Format(*uuid, kLowerBare, narrow, sizeof narrow);
    auto* out = static_cast<unsigned short*>(std::malloc(sizeof(unsigned short) * 37));
    if (!out) return E_OUTOFMEMORY;
    // Runs to 37 so that the terminator is widened along with the text.
    for (int i = 0; i < 37; ++i) out[i] = static_cast<unsigned char>(narrow[i]);
    *text = out;
    return RPC_S_OK;
}

LONG RpcStringFreeA(unsigned char** text)
{
    // The caller's pointer is cleared after the free, so a second call with the same variable does
    // nothing.
    if (text) {
        std::free(*text);
        *text = nullptr;
    }
    return RPC_S_OK;
}

LONG RpcStringFreeW(unsigned short** text)
{
    if (text) {
        std::free(*text);
        *text = nullptr;
    }
    return RPC_S_OK;
}

} // extern "C"

namespace lz {

std::u16string GuidToString(REFGUID guid)
{
    OLECHAR text[kBracedLength + 1];
    StringFromGUID2(guid, text, kBracedLength + 1);
    return std::u16string(text, kBracedLength);
}

// Braced or bare.
bool GuidFromString(std::u16string_view text, GUID& guid)
{
    // Braces are removed only as a pair around 38 characters; a text with just one brace keeps its
    // length and fails in ParseBare.
    if (text.size() == kBracedLength && text.front() == u'{' && text.back() == u'}') text = text.substr(1, 36);
    return ParseBare(text, guid);
}

} // namespace lz
