// Creating folders.
#pragma once

#include <string>

#include <sys/types.h>

namespace lz {

// Creates path and its missing parents. Every folder it creates gets exactly mode,
// whatever the umask; folders that exist are left as they are. True when path is a
// folder afterwards; otherwise errno says why (ENOTDIR when something else is there).
bool MakeFolders(const std::string& path, mode_t mode);

} // namespace lz
