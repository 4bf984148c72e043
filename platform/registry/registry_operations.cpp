/*
 * Carries out the registry calls on handles: each function resolves the handle to a Key with the
 * rights the operation needs, then calls the matching Key method. Paths are split at their
 * backslashes first, and newly opened keys go back to the caller as handles through AddHandle.
 * Errors from either step are returned unchanged.
 */
#include "platform/registry/registry_operations.h"

#include "platform/base/lasterror.h"
#include "platform/registry/key_handles.h"

namespace lz::registry {

LONG OpenKey(HKEY key, std::u16string_view subKey, REGSAM access, PHKEY result)
{
    *result = nullptr;
    std::shared_ptr<Key> parent;
    // The parent needs no particular right; the access asked for is recorded with the new handle
    // and checked when that handle is used.
    if (LONG status = ResolveKey(key, 0, parent)) return status;
    std::shared_ptr<Key> opened;
    if (LONG status = parent->Open(SplitPath(subKey), opened)) return status;
    *result = AddHandle(std::move(opened), access);
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY key, std::u16string_view subKey, REGSAM access, PHKEY result, DWORD* disposition)
{
    *result = nullptr;
    std::shared_ptr<Key> parent;
    if (LONG status = ResolveKey(key, 0, parent)) return status;
    const Path path = SplitPath(subKey);
    std::shared_ptr<Key> opened;
    bool created = false;
    // Opening comes first so that a parent opened with KEY_READ can still reach an existing key.
    // If the key is missing, the same parent fails the second ResolveKey with ERROR_ACCESS_DENIED.
    // Errors other than ERROR_FILE_NOT_FOUND never lead to a create.
    LONG status = parent->Open(path, opened);
    if (status == ERROR_FILE_NOT_FOUND) {
        // Only making a new key needs the parent's create right.
        if ((status = ResolveKey(key, KEY_CREATE_SUB_KEY, parent))) return status;
        status = parent->Create(path, opened, created);
    }
    if (status != ERROR_SUCCESS) return status;
    *result = AddHandle(std::move(opened), access);
    // created comes from Create itself, and stays false when the first Open succeeded. disposition
    // is written only on success.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG QueryValue(HKEY key, std::u16string_view name, Value& value)
{
    std::shared_ptr<Key> resolved;
    // A handle opened with KEY_WRITE alone (0x20006) lacks bit 0x0001 and is refused here.
    if (LONG status = ResolveKey(key, KEY_QUERY_VALUE, resolved)) return status;
    return resolved->QueryValue(name, value);
}

LONG SetValue(HKEY key, std::u16string_view name, DWORD type, std::span<const BYTE> data)
{
    std::shared_ptr<Key> resolved;
    if (LONG status = ResolveKey(key, KEY_SET_VALUE, resolved)) return status;
    return resolved->SetValue(name, type, data);
}

LONG DeleteValue(HKEY key, std::u16string_view name)
{
    std::shared_ptr<Key> resolved;
    // Deleting a value takes the same right as setting one.
    if (LONG status = ResolveKey(key, KEY_SET_VALUE, resolved)) return status;
    return resolved->DeleteValue(name);
}

LONG DeleteKey(HKEY key, std::u16string_view subKey)
{
    std::shared_ptr<Key> resolved;
    if (LONG status = ResolveKey(key, 0, resolved)) return status;
    return resolved->DeleteKey(SplitPath(subKey), false);
}

LONG DeleteTree(HKEY key, std::optional<std::u16string_view> subKey)
{
    std::shared_ptr<Key> resolved;
    if (LONG status = ResolveKey(key, 0, resolved)) return status;
    const Path path = subKey ? SplitPath(*subKey) : Path{};
    // The test is on the split path, so a missing subKey, an empty one and one made only of
    // backslashes all clear the contents and keep the key.
    if (path.empty()) return resolved->DeleteContents();
    return resolved->DeleteKey(path, true);
}

} // namespace lz::registry
