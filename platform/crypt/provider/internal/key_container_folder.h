// The folder of a user's (or the machine's) key containers: one file per container,
// named by a hash of the container's name, written atomically, shared between
// processes under a lock on the folder.
#pragma once

#include "platform/base/file_descriptor.h"
#include "platform/base/types.h"
#include "platform/crypt/provider/internal/key_container_format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace lz::crypt {

// Which file was read, and its state: a file replaced by a rename or changed in place
// compares unequal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// True when the name holds a UTF-16 unit that is half of no surrogate pair. Such a
// name has no UTF-8 form, so it could not be told apart from others on disk.
bool HasUnpairedSurrogate(std::u16string_view name);

// The file name (without ".key") of a container: SHA-256 of its name, ASCII letters
// folded to lower case, in hexadecimal. Names never reach the file system otherwise.
// Empty for a name with an unpaired surrogate.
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
    // nothing, which is safe since such a process cannot write either. Taking it
    // exclusively removes the temporary files of writers that died.
    class Lock {
    public:
        Lock(const KeyContainerFolder& folder, bool exclusive);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        FileDescriptor descriptor_;
    };

    // NTE_BAD_KEYSET when missing, NTE_KEYSET_ENTRY_BAD when damaged. With identity,
    // also which file was read.
    std::optional<StoredContainer> Load(const std::string& uniqueName, DWORD& error,
                                        FileIdentity* identity = nullptr) const;
    bool Exists(const std::string& uniqueName) const;
    // Writes a new container (NTE_EXISTS when one is there) or replaces one.
    [[nodiscard]] bool Create(const std::string& uniqueName, const StoredContainer& container, DWORD& error) const;
    [[nodiscard]] bool Replace(const std::string& uniqueName, const StoredContainer& container, DWORD& error) const;
    // Overwrites the file, then unlinks it. NTE_BAD_KEYSET when missing.
    [[nodiscard]] bool Remove(const std::string& uniqueName, DWORD& error) const;
    // The unique names of the containers there, sorted.
    std::vector<std::string> List() const;

    // The folder's protection key, made on first use (0600, never replaced). With
    // identity, also which file was read.
    std::optional<ProtectionKey> Protection(DWORD& error, FileIdentity* identity = nullptr) const;
    // The protection file as it is now, without reading it; nullopt when it cannot be
    // looked at.
    std::optional<FileIdentity> ProtectionIdentity() const;

private:
    KeyContainerFolder(FileDescriptor descriptor, bool writable) : descriptor_(std::move(descriptor)), writable_(writable) {}
    [[nodiscard]] bool Write(const std::string& fileName, const std::vector<BYTE>& bytes, bool replace,
                             DWORD& error) const;
    void RemoveStaleTemporaries() const;

    FileDescriptor descriptor_;
    bool writable_ = false;
};

} // namespace lz::crypt
