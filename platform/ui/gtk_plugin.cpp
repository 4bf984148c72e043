/*
 * Finds the folder of the library that holds this code, opens the GTK plug-in there and asks its
 * entry point for a backend. The first call does the work under a once flag; later calls from any
 * thread get the same result, a null one included.
 */
#include "platform/ui/gtk_plugin.h"

#include <mutex>
#include <string>

#include <dlfcn.h>

namespace lz::ui {

namespace {

std::string PlatformLibraryFolder()
{
    Dl_info info{};
    // The address of a function in this library leads to the library's own file.
    if (!dladdr(reinterpret_cast<const void*>(&LoadGtkPlugin), &info) || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    // "/opt/app/libx.so" gives "/opt/app"; a name without a slash gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

Backend* LoadOnce()
{
    const std::string path = PlatformLibraryFolder() + "/" + kGtkPluginFile;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto entry = reinterpret_cast<GtkPluginEntry>(dlsym(library, kGtkPluginEntry));
    Backend* backend = entry ? entry() : nullptr;
    // A backend that loaded stays for the life of the process, with its library.
    if (!backend) dlclose(library);
    return backend;
}

} // namespace

Backend* LoadGtkPlugin()
{
    static std::once_flag once;
    static Backend* backend = nullptr;
    std::call_once(once, [] { backend = LoadOnce(); });
    return backend;
}

} // namespace lz::ui
