// lzcert backup and restore of a whole profile.
#pragma once

#include <string>

namespace lzcert {

// Copies the profile's hive, stores and key files into the new file at path (mode
// 0600) while other processes may use them. The exit code.
int BackupProfile(bool machine, const std::string& path);
// Writes a backup's hive, stores and key files back into the profile. Keys of the
// profile that the backup does not hold stay; a restore that would leave them
// unreadable is refused. The exit code.
int RestoreProfile(bool machine, const std::string& path);

} // namespace lzcert
