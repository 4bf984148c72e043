/*
 * Maps handle numbers to shared Key objects and the rights each was opened with, in one
 * process-wide table behind a mutex. AddHandle files a key under a fresh number, ResolveKey looks
 * it up and checks rights before an operation, and CloseHandle drops it. The three predefined keys
 * never enter the table: they are built anew at each ResolveKey.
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
    // The generic bits stay set beside the added rights: 0x80000000 becomes 0x80020019, which then
    // passes a check for KEY_QUERY_VALUE (0x0001).
    if (access & (kGenericAll | kMaximumAllowed)) access |= KEY_ALL_ACCESS;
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
    // Even numbers well below the predefined keys' 0x80000000.
    std::uintptr_t next = 0x1000;
};

HandleTable& Handles()
{
    static HandleTable table;
    return table;
}

} // namespace

LONG ResolveKey(HKEY handle, REGSAM needed, std::shared_ptr<Key>& key)
{
    // Predefined keys return before the table is consulted, so needed is not checked for them.
    if (handle == HKEY_CURRENT_USER) {
        key = MakeHiveKey(UserHive(), kRootKeyId);
        return ERROR_SUCCESS;
    }
    if (handle == HKEY_LOCAL_MACHINE) {
        key = MakeHiveKey(MachineHive(), kRootKeyId);
        return ERROR_SUCCESS;
    }
    if (handle == HKEY_CLASSES_ROOT) {
        key = MakeClassesKey(UserHive(), MachineHive(), {});
        return ERROR_SUCCESS;
    }
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.entries.end()) return ERROR_INVALID_HANDLE;
    // Every bit of needed must be present; needed 0 accepts any handle in the table.
    if ((found->second.access & needed) != needed) return ERROR_ACCESS_DENIED;
    // The copy is taken under the lock, so a CloseHandle on another thread cannot destroy the key
    // while the caller uses it.
    key = found->second.key;
    return ERROR_SUCCESS;
}

HKEY AddHandle(std::shared_ptr<Key> key, REGSAM access)
{
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    std::uintptr_t number = table.next;
    do {
        // Stepping before testing means a number just closed is not handed out again at once:
        // 0x1004 comes first, then 0x1008 even if 0x1004 was closed. After 0x7FFFFFFC the count
        // returns to 0x1000, and numbers still open are skipped.
        number = number + 4 >= 0x80000000u ? 0x1000 : number + 4;
    } while (table.entries.count(number));
    table.next = number;
    table.entries.emplace(number, Entry{std::move(key), SpecificRights(access)});
    return reinterpret_cast<HKEY>(number);
}

LONG CloseHandle(HKEY handle)
{
    if (handle == HKEY_CURRENT_USER || handle == HKEY_LOCAL_MACHINE || handle == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    auto& table = Handles();
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.entries.end()) return ERROR_INVALID_HANDLE;
    table.entries.erase(found);
    return ERROR_SUCCESS;
}

} // namespace lz::registry
