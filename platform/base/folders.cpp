#include "platform/base/folders.h"

#include <cerrno>

#include <sys/stat.h>

namespace lz {

bool MakeFolders(const std::string& path, mode_t mode)
{
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode)) return false;
    if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0; // mkdir applies the umask
    if (errno != EEXIST) return false;
    // Made meanwhile by another process.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

} // namespace lz
