/*
 * Maps handle numbers to open keys and the rights they were opened with, in one table for the
 * whole process behind one mutex. AddHandle enters a key under a fresh number, ResolveKey turns
 * the number back into the key after checking rights, and CloseHandle drops the entry. Predefined
 * handles have no entry: their keys are built at each ResolveKey call, unless
 * OverridePredefinedKey has stored a replacement. The mutex is not recursive, so ResolveKey must
 * not be called with it held.
 */
#include "platform/registry/key_handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "platform/base/lasterror.h"

namespace lz::registry {

namespace {

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;
constexpr REGSAM kMaximumAllowed = 0x02000000;

// Generic rights stand for the key rights they imply.
REGSAM SpecificRights(REGSAM access)
{
    if (access & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
    // The generic bit stays set beside the rights it adds: 0x80000000 becomes 0x80020019, which
    // covers KEY_QUERY_VALUE (0x0001) but not KEY_SET_VALUE (0x0002).
    if (access & kGenericRead) access |= KEY_READ;
    if (access & kGenericWrite) access |= KEY_WRITE;
    return access;
}

struct Entry {
    std::shared_ptr<Key> key;
    REGSAM access;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, Entry> entries;
    // Predefined keys that RegOverridePredefKey pointed elsewhere for this process.
    std::unordered_map<std::uintptr_t, Entry> overrides;
    // Even numbers well below the predefined keys' 0x80000000.
    std::uintptr_t next = 0x1000;
};

HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

bool Predefined(HKEY handle)
{
    return handle == HKEY_CURRENT_USER || handle == HKEY_LOCAL_MACHINE || handle == HKEY_CLASSES_ROOT;
}

} // namespace

LONG ResolveKey(HKEY handle, REGSAM needed, std::shared_ptr<Key>& key)
{
    auto& table = Handles();
    if (Predefined(handle)) {
        // An override wins over the default hive and is held to the rights stored with it. The
        // lock ends with this block, before any hive is looked up.
        std::lock_guard lock(table.mutex);
        if (const auto found = table.overrides.find(reinterpret_cast<std::uintptr_t>(handle));
            found != table.overrides.end()) {
            if ((found->second.access & needed) != needed) return ERROR_ACCESS_DENIED;
            key = found->second.key;
            return ERROR_SUCCESS;
        }
    }
    if (handle == HKEY_CURRENT_USER) {
        key = MakeHiveKey(UserHive(), kRootKeyId);
        return ERROR_SUCCESS;
    }
    if (handle == HKEY_LOCAL_MACHINE) {
        key = MakeHiveKey(MachineHive(), kRootKeyId);
        return ERROR_SUCCESS;
    }
    if (handle == HKEY_CLASSES_ROOT) {
        // Built on the two hives directly, so overriding HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE
        // does not change this view.
        key = MakeClassesKey(UserHive(), MachineHive(), {});
        return ERROR_SUCCESS;
    }
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.entries.end()) return ERROR_INVALID_HANDLE;
    if ((found->second.access & needed) != needed) return ERROR_ACCESS_DENIED;
    // The caller gets its own share of the key, so a CloseHandle on another thread cannot destroy
    // it in the middle of a call.
    key = found->second.key;
    return ERROR_SUCCESS;
}

HKEY AddHandle(std::shared_ptr<Key> key, REGSAM access)
{
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    std::uintptr_t number = table.next;
    do {
        // The first handle is 0x1004, and 0x7FFFFFFC is followed by 0x1000. Going on from the last
        // number keeps a closed handle's number out of use until the wrap; after that the loop
        // skips numbers still open.
        number = number + 4 >= 0x80000000u ? 0x1000 : number + 4;
    } while (table.entries.count(number));
    table.next = number;
    table.entries.emplace(number, Entry{std::move(key), SpecificRights(access)});
    return reinterpret_cast<HKEY>(number);
}

LONG OverridePredefinedKey(HKEY predefined, HKEY replacement)
{
    if (!Predefined(predefined)) return ERROR_INVALID_HANDLE;
    auto& table = Handles();
    const auto slot = reinterpret_cast<std::uintptr_t>(predefined);
    if (!replacement) {
        std::lock_guard lock(table.mutex);
        table.overrides.erase(slot);
        return ERROR_SUCCESS;
    }
    // The key the replacement names now, with its rights: closing the handle later
    // keeps the override.
    std::shared_ptr<Key> key;
    // Asks for no rights, so a handle opened with any access will do. This has to come before the
    // lock below, because ResolveKey takes the same mutex.
    if (LONG status = ResolveKey(replacement, 0, key)) return status;
    // Kept when the replacement is itself a predefined key, which has no entry to take rights
    // from.
    REGSAM access = KEY_ALL_ACCESS;
    {
        std::lock_guard lock(table.mutex);
        if (const auto found = table.entries.find(reinterpret_cast<std::uintptr_t>(replacement));
            found != table.entries.end())
            access = found->second.access;
        table.overrides[slot] = Entry{std::move(key), access};
    }
    return ERROR_SUCCESS;
}

LONG CloseHandle(HKEY handle)
{
    if (Predefined(handle)) return ERROR_SUCCESS;
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.entries.end()) return ERROR_INVALID_HANDLE;
    table.entries.erase(found);
    return ERROR_SUCCESS;
}

} // namespace lz::registry
