// The containers this process read, kept with what their files looked like, so that
// a handle on an unchanged container neither opens the folder nor reads the file.
//
// Why: opening the folder (its privacy checks, the lock) and reading and parsing the
// file took about a quarter of a SignMessage, twice over (acquire, then the key).
//
// A kept container is served only while a look at the files from outside (a few
// lstat calls) finds all of them as they were: the data root and the keys folder
// (same folder, owner and mode; the keys folder's times too, which any file made,
// renamed or removed in it changes), the container file (device, inode, size, times)
// and the protection file. Anything else, and the caller reads the folder as before,
// so a container changed or deleted by another process is seen at the next call.
// What is kept are the sealed keys as stored, never an opened key.
#pragma once

#include "platform/crypt/provider/internal/key_container_folder.h"

#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace lz::crypt {

struct FolderLook {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    uid_t owner = 0;
    bool operator==(const FolderLook&) const = default;
};

struct ContainerLook {
    FolderLook root;
    FolderLook keys;
    FileIdentity keysTimes;
    FileIdentity container;
    std::optional<FileIdentity> protection;
    bool operator==(const ContainerLook&) const = default;
};

// The files of the container as they are now; nullopt when any is missing or is not
// what it should be (the folder's own checks then say why).
std::optional<ContainerLook> LookAtContainer(bool machine, const std::string& uniqueName);

// The container read when its files looked like now, or null.
std::shared_ptr<const StoredContainer> FindReadContainer(bool machine, const std::string& uniqueName,
                                                         const ContainerLook& now);
// Keeps what was read from the file read (identity) after the look before; nothing
// when the file read is not the one looked at.
void KeepReadContainer(bool machine, const std::string& uniqueName, const ContainerLook& before,
                       const FileIdentity& read, const StoredContainer& container);
void ForgetReadContainer(bool machine, const std::string& uniqueName);

} // namespace lz::crypt
