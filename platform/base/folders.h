// Data folders and the database files in them.
#pragma once

#include <string>

#include <sys/types.h>

#include "platform/base/types.h"

namespace lz {

// Creates path and its missing parents. Every folder it creates gets exactly mode,
// whatever the umask; folders that exist are left as they are. True when path is a
// folder afterwards; otherwise errno says why (ENOTDIR when something else is there).
LZAPI bool MakeFolders(const std::string& path, mode_t mode);

// A folder that holds a user's data is the user's alone: owned by the user and open
// to no one else. A folder the user owns that is more open loses the group's and
// others' bits; one owned by anyone else is refused, since its owner could change
// what the user reads and writes there. ERROR_SUCCESS, ERROR_ACCESS_DENIED, or
// ERROR_PATH_NOT_FOUND when it is missing or not a folder.
DWORD KeepFolderPrivate(int folderDescriptor);
// Makes path (mode 0700, as MakeFolders) when create is set, then holds it to the
// rule above. A failure to create gives the number of its errno (ERROR_DISK_FULL for
// a full file system).
LZAPI DWORD MakePrivateFolder(const std::string& path, bool create);

// Readies a SQLite database file before it is opened. Nothing is ever reached through
// a symbolic link: a link (or anything but a regular file) at the database's name or
// at its journals' (-journal, -wal, -shm) gives ERROR_ACCESS_DENIED. A missing
// database is created empty with exactly mode when create is set (SQLite would apply
// the umask; its journals copy the database's mode). With enforce, the existing files
// this user owns are set to mode too. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (missing,
// not created) or the number of the failing call's errno.
DWORD PrepareDatabaseFile(const std::string& path, mode_t mode, bool create, bool enforce);

} // namespace lz
