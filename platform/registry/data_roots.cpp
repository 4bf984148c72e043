#include <cerrno>
#include <cstdlib>
#include <string>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/folders.h"
#include "platform/registry/registry.h"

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
    MakeFolders(root, 0700);
    return root;
}

std::string MachineDataRoot()
{
    if (const char* machine = std::getenv("LUMENAZEM_MACHINE_DIR"); machine && *machine) return machine;
    return "/var/lib/lumenazem";
}

} // namespace lz
