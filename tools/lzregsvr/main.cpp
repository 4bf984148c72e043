// lzregsvr [-u] [-s] MODULE...: calls each module's DllRegisterServer (or, with
// -u, DllUnregisterServer). -s prints failures only. Exit status 1 when any
// module failed, 2 for a wrong command line.
#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using OwnedLibrary = lz::ModulePtr;

using EntryPoint = HRESULT (*)();

void Usage()
{
    std::fprintf(stderr, "usage: lzregsvr [-u] [-s] MODULE...\n"
                         "  -u  unregister instead of register\n"
                         "  -s  print failures only\n");
}

// One module: true when its entry point succeeded.
bool Run(const std::string& argument, bool unregister, bool silent)
{
    std::error_code ignored;
    const std::string path = std::filesystem::absolute(argument, ignored).string();
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    const OwnedLibrary module(LoadLibraryW(lz::Utf8ToUtf16(path).c_str()));
    if (!module) {
        std::fprintf(stderr, "lzregsvr: cannot load %s (error %u)\n", path.c_str(), GetLastError());
        return false;
    }
    const auto entry = reinterpret_cast<EntryPoint>(GetProcAddress(module.get(), entryName));
    if (!entry) {
        std::fprintf(stderr, "lzregsvr: %s has no %s\n", path.c_str(), entryName);
        return false;
    }
    const HRESULT hr = entry();
    if (FAILED(hr)) {
        std::fprintf(stderr, "lzregsvr: %s failed for %s: 0x%08X\n", entryName, path.c_str(),
                     static_cast<unsigned>(hr));
        return false;
    }
    if (!silent) std::printf("%s %s\n", unregister ? "unregistered" : "registered", path.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-u") unregister = true;
        else if (argument == "-s") silent = true;
        else if (argument == "--") {
            for (++i; i < argc; ++i) modules.emplace_back(argv[i]);
        } else if (argument.size() > 1 && argument[0] == '-') {
            Usage();
            return 2;
        } else {
            modules.emplace_back(argument);
        }
    }
    if (modules.empty()) {
        Usage();
        return 2;
    }

    CoInitialize(nullptr);
    bool allSucceeded = true;
    for (const std::string& module : modules)
        if (!Run(module, unregister, silent)) allSucceeded = false;
    CoUninitialize();
    return allSucceeded ? 0 : 1;
}
