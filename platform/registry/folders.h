// Creating the folders the hives live in.
#pragma once

#include <string>

#include <sys/types.h>

namespace lz::registry {

// Creates path and its missing parents with mode (subject to the umask for the
// parents, exactly mode for path itself when it is created). True when path is a
// directory afterwards.
bool MakeFolders(const std::string& path, mode_t mode);

} // namespace lz::registry
