// The UTF-16 entry points: argument checks, buffer sizes, then the operations.
#include <algorithm>
#include <cstring>

#include "platform/base/lasterror.h"
#include "platform/registry/key_handles.h"
#include "platform/registry/registry_operations.h"

using namespace lz::registry;

namespace {

// A null pointer and an empty string become the same empty view, so a function that must tell them
// apart has to test the pointer first.
std::u16string_view Text(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Copies a name with its terminator when it fits in size characters; the needed
// buffer (terminator included) is stored when it does not.
bool CopyName(const std::u16string& name, LPWSTR buffer, DWORD* size)
{
    // Equality fails too, since the terminator needs a place: for "Test" a size of 4 is refused
    // and becomes 5, while a size of 5 succeeds and becomes 4. A refused buffer is left untouched.
    if (*size <= name.size()) {
        *size = static_cast<DWORD>(name.size() + 1);
        return false;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return true;
}

// Stores type, size and (when it fits) data the way RegQueryValueEx reports a value.
LONG ReportData(DWORD type, const std::vector<BYTE>& bytes, DWORD* typeOut, BYTE* data, DWORD* size)
{
    // Stored before the size is looked at, so the caller learns the type even when the data does
    // not fit.
    if (typeOut) *typeOut = type;
    const auto needed = static_cast<DWORD>(bytes.size());
    // Without a size there is nothing more to report; the callers have already refused a data
    // buffer that comes without one.
    if (!size) return ERROR_SUCCESS;
    // Nothing is copied in part: 10 bytes for a buffer of 4 leave the buffer alone and store 10.
    // With null data the same size is stored, but the call succeeds.
    if (data && *size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (data && needed) std::memcpy(data, bytes.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

extern "C" {

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    if (!result) return ERROR_INVALID_PARAMETER;
    // The body runs inside Guarded, like that of each entry point here, so that no exception
    // reaches a caller through the C interface.
    return Guarded([&] { return OpenKey(key, Text(subKey), access, result); });
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM access,
                     void* security, PHKEY result, DWORD* disposition)
{
    // Once this test has passed, result is cleared, so a call refused for its reserved argument
    // still leaves a null handle behind.
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // A null name, like an empty one, opens the key itself, as callers of the platform expect.
    if (reserved != 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return CreateKey(key, Text(subKey), access, result, disposition); });
}

LONG RegCloseKey(HKEY key)
{
    return Guarded([&] { return CloseHandle(key); });
}

LONG RegOverridePredefKey(HKEY key, HKEY newKey)
{
    return Guarded([&] { return OverridePredefinedKey(key, newKey); });
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size)
{
    // Null data with size 0 is allowed and stores a value with no bytes.
    if (!data && size != 0) return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        return SetValue(key, Text(valueName), type, std::span<const BYTE>(data, data ? size : 0));
    });
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size)
{
    if (data && !size) return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        Value value;
        if (LONG status = QueryValue(key, Text(valueName), value)) return status;
        // Text stored without a terminator comes back without one, as the platform does.
        return ReportData(value.type, value.data, type, data, size);
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    return Guarded([&] { return DeleteValue(key, Text(valueName)); });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey)
{
    // Null is refused here because Text would turn it into an empty name, hiding that the caller
    // named no key.
    if (!subKey) return ERROR_INVALID_PARAMETER;
    return Guarded([&] { return DeleteKey(key, Text(subKey)); });
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey)
{
    return Guarded([&] {
        // Null must stay distinct from an empty name: nullopt asks for the contents only, while
        // any string, even an empty one, is passed on as a given subkey.
        return DeleteTree(key, subKey ? std::optional<std::u16string_view>(Text(subKey)) : std::nullopt);
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, LPWSTR keyClass,
                   DWORD* classSize, void* lastWrite)
{
    // nameSize is both input and output, so a caller looping over indexes must reset it each time:
    // after "Test" it holds 4, and a next name of 4 characters would be refused.
    if (!name || !nameSize) return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        std::shared_ptr<Key> resolved;
        if (LONG status = ResolveKey(key, KEY_ENUMERATE_SUB_KEYS, resolved)) return status;
        std::u16string found;
        // The index is looked up afresh at each call and nothing is remembered in between, so keys
        // added or deleted during a loop can shift the positions. A loop that deletes as it goes
        // can skip entries.
        if (LONG status = resolved->SubkeyAt(index, found)) return status;
        if (!CopyName(found, name, nameSize)) return static_cast<LONG>(ERROR_MORE_DATA);
        // Keys carry no class text.
        if (classSize) {
            // The empty class text is written only where there is room for its terminator. A name
            // that did not fit has already returned, leaving the class arguments as they were.
            if (keyClass && *classSize > 0) keyClass[0] = 0;
            *classSize = 0;
        }
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataSize)
{
    if (!name || !nameSize || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    return Guarded([&] {
        std::shared_ptr<Key> resolved;
        if (LONG status = ResolveKey(key, KEY_QUERY_VALUE, resolved)) return status;
        Value value;
        if (LONG status = resolved->ValueAt(index, value)) return status;
        // Name and data are both reported before the result is chosen, so one failed call gives
        // both sizes. A name of 3 characters and 8 bytes of data, with sizes 2 and 4 passed in,
        // store 4 and 8. When only the name is too long, the data has still been copied.
        const bool nameFits = CopyName(value.name, name, nameSize);
        const LONG reported = ReportData(value.type, value.data, type, data, dataSize);
        return nameFits ? reported : static_cast<LONG>(ERROR_MORE_DATA);
    });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classSize, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, void* lastWrite)
{
    return Guarded([&] {
        std::shared_ptr<Key> resolved;
        if (LONG status = ResolveKey(key, KEY_QUERY_VALUE, resolved)) return status;
        std::vector<std::u16string> names;
        std::vector<Value> entries;
        // Subkeys and values come from two separate calls, so a change by another writer can fall
        // between them. Both finish before any output is stored: a failure leaves the caller's
        // variables unchanged.
        if (LONG status = resolved->SubkeyNames(names)) return status;
        if (LONG status = resolved->Values(entries)) return status;
        // Name lengths are in characters without the terminator, data sizes in bytes. If the
        // longest name has 4 characters, RegEnumKeyExW needs a buffer of 5. A key without subkeys
        // or values reports zeros.
        std::size_t longestName = 0, longestValueName = 0, largestValue = 0;
        for (const auto& n : names) longestName = std::max(longestName, n.size());
        for (const auto& v : entries) {
            longestValueName = std::max(longestValueName, v.name.size());
            largestValue = std::max(largestValue, v.data.size());
        }
        if (classSize) {
            if (keyClass && *classSize > 0) keyClass[0] = 0;
            *classSize = 0;
        }
        if (subKeys) *subKeys = static_cast<DWORD>(names.size());
        if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(longestName);
        if (maxClassLength) *maxClassLength = 0;
        if (values) *values = static_cast<DWORD>(entries.size());
        if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(longestValueName);
        if (maxValueLength) *maxValueLength = static_cast<DWORD>(largestValue);
        if (securityDescriptor) *securityDescriptor = 0;
        return static_cast<LONG>(ERROR_SUCCESS);
    });
}

} // extern "C"
