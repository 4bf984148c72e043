#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/registry/folders.h"
#include "platform/registry/registry.h"

namespace lz::registry {

bool MakeFolders(const std::string& path, mode_t mode)
{
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode)) return false;
    if (mkdir(path.c_str(), mode) == 0) {
        // mkdir applies the umask; a folder we create gets exactly the mode asked for.
        if (chmod(path.c_str(), mode) != 0) return false;
    } else if (errno != EEXIST) {
        return false;
    }
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace lz::registry

namespace lz {

namespace {
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/tmp";
}
} // namespace

std::string UserDataRoot()
{
    std::string base;
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        base = data;
    else
        base = HomeFolder() + "/.local/share";
    std::string root = base + "/lumenazem";
    registry::MakeFolders(root, 0700);
    return root;
}

std::string MachineDataRoot()
{
    if (const char* machine = std::getenv("LUMENAZEM_MACHINE_DIR"); machine && *machine) return machine;
    return "/var/lib/lumenazem";
}

} // namespace lz
