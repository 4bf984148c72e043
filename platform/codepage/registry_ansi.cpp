// The ANSI entry points: names and text data pass through the ANSI code page; the
// hives keep UTF-16.
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry_operations.h"

using namespace lz::registry;

namespace {

// count characters of text (-1: up to its terminator, which is not kept).
std::u16string Widen(const char* text, int count)
{
    // A null text and a count of 0 both give an empty string, so a null name and "" reach the
    // registry operations alike.
    if (!text || count == 0) return {};
    return lz::AnsiToUtf16(count < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(count)));
}

// The result is counted in ANSI bytes and can differ from count: in code page 936 the single unit
// U+4E2D becomes two bytes.
std::vector<BYTE> Narrow(const char16_t* text, std::size_t count)
{
    const std::string narrow = lz::Utf16ToAnsi(std::u16string_view(text, count));
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

// Text data converted as given: a terminator is converted when present and never added.
std::vector<BYTE> WidenData(const BYTE* data, DWORD size)
{
    // The four bytes of "abc" and its terminator become four units, so eight bytes go to the hive.
    const std::u16string wide = Widen(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::vector<BYTE> bytes(wide.size() * sizeof(char16_t));
    if (!bytes.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

std::vector<BYTE> NarrowData(const std::vector<BYTE>& bytes)
{
    // Only whole units are taken: 7 stored bytes give 3 units, and the odd last byte is dropped.
    std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
    return Narrow(wide.data(), wide.size());
}

} // namespace

extern "C" {

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return OpenKey(key, Widen(subKey, -1), access, result); });
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     void* security, PHKEY result, DWORD* disposition)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // Checked after *result is cleared, so a call refused here still leaves the caller a null
    // handle.
    if (reserved != 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return CreateKey(key, Widen(subKey, -1), access, result, disposition); });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size != 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        // Widening allocates, so it happens inside the callable handed to Guarded and not before
        // it.
        const std::u16string name = Widen(valueName, -1);
        if (!IsTextType(type)) return SetValue(key, name, type, std::span<const BYTE>(data, data ? size : 0));
        const std::vector<BYTE> wide = WidenData(data, size);
        return SetValue(key, name, type, wide);
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    if (data && !size) return ERROR_INVALID_PARAMETER;
    return Guarded([&]() -> LONG {
        Value value;
        if (LONG status = QueryValue(key, Widen(valueName, -1), value)) return status;
        // Narrowed before it is measured, so the sizes exchanged with the caller count ANSI bytes:
        // "abc" with its terminator takes eight bytes in the hive and is reported as 4.
        if (IsTextType(value.type)) value.data = NarrowData(value.data);
        if (type) *type = value.type;
        if (!size) return ERROR_SUCCESS;
        const auto needed = static_cast<DWORD>(value.data.size());
        // With room for 3 bytes and 4 needed, nothing is copied and *size becomes 4, so the caller
        // can retry; *type has been written by then. A null data skips this and gets the size with
        // ERROR_SUCCESS.
        if (data && *size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (data && needed) std::memcpy(data, value.data.data(), needed);
        *size = needed;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    return Guarded([&] { return DeleteValue(key, Widen(valueName, -1)); });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return DeleteKey(key, Widen(subKey, -1)); });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey)
{
    return Guarded([&] {
        // Null is passed on as nullopt because Widen would turn it into an empty text, and
        // DeleteTree could no longer tell the two apart.
        if (!subKey) return DeleteTree(key, std::nullopt);
        // Held in a local because the view passed below does not own its characters.
        const std::u16string wide = Widen(subKey, -1);
        return DeleteTree(key, std::u16string_view(wide));
    });
}

} // extern "C"
