// The folder of a user's (or the machine's) key containers: one file per container,
// named by a hash of the container's name, written atomically, shared between
// processes under a lock on the folder.
#pragma once

#include "platform/com/types.h"
#include "platform/crypt/internal/key_container_format.h"

#include <optional>
#include <string>
#include <vector>

namespace lz::crypt {

// The file name (without ".key") of a container: SHA-256 of its name, ASCII letters
// folded to lower case, in hexadecimal. Names never reach the file system otherwise.
std::string ContainerUniqueName(const std::u16string& name);

class KeyContainerFolder {
public:
    // Opens the folder; with create, makes it (mode 0700) when missing. Failures set
    // error: NTE_BAD_KEYSET (missing, not created), NTE_PERM, NTE_FAIL.
    static std::optional<KeyContainerFolder> Open(bool machine, bool create, DWORD& error);
    static std::string Path(bool machine);

    KeyContainerFolder(KeyContainerFolder&& other) noexcept;
    KeyContainerFolder& operator=(KeyContainerFolder&&) = delete;
    KeyContainerFolder(const KeyContainerFolder&) = delete;
    ~KeyContainerFolder();

    // Holds the folder's lock, shared for readers and exclusive for writers, until
    // destroyed. Without a lock file (a folder the process cannot write) it holds
    // nothing, which is safe since such a process cannot write either.
    class Lock {
    public:
        Lock(const KeyContainerFolder& folder, bool exclusive);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        int descriptor_ = -1;
    };

    // NTE_BAD_KEYSET when missing, NTE_KEYSET_ENTRY_BAD when damaged.
    std::optional<StoredContainer> Load(const std::string& uniqueName, DWORD& error) const;
    bool Exists(const std::string& uniqueName) const;
    // Writes a new container (NTE_EXISTS when one is there) or replaces one.
    [[nodiscard]] bool Create(const std::string& uniqueName, const StoredContainer& container, DWORD& error) const;
    [[nodiscard]] bool Replace(const std::string& uniqueName, const StoredContainer& container, DWORD& error) const;
    // Overwrites the file, then unlinks it. NTE_BAD_KEYSET when missing.
    [[nodiscard]] bool Remove(const std::string& uniqueName, DWORD& error) const;
    // The unique names of the containers there, sorted.
    std::vector<std::string> List() const;

    // The folder's protection key, made on first use (0600, never replaced).
    std::optional<ProtectionKey> Protection(DWORD& error) const;

private:
    explicit KeyContainerFolder(int descriptor, bool writable) : descriptor_(descriptor), writable_(writable) {}
    [[nodiscard]] bool Write(const std::string& fileName, const std::vector<BYTE>& bytes, bool replace,
                             DWORD& error) const;

    int descriptor_ = -1;
    bool writable_ = false;
};

} // namespace lz::crypt
