// lzregsvr [-u] [-s] [--machine] MODULE|FOLDER...: calls each module's DllRegisterServer
// (or, with -u, DllUnregisterServer); a folder stands for the component modules this
// project installs that it holds. -s prints failures only; --machine registers in the
// machine's classes instead of the user's. Exit status 1 when any module failed, 2 for
// a wrong command line.
#include "tools/common/usage.h"

#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/base/error_names.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <dlfcn.h>

namespace {

using OwnedLibrary = lz::ModulePtr;

using EntryPoint = HRESULT (*)();

// The component modules a folder argument stands for. Only these are loaded: a
// library folder such as ~/.local/lib holds other programs' libraries too, and loading
// one runs its code.
constexpr std::array<const char*, 2> kComponentModules{"LumenaZem.so", "lzregexp.so"};

void Usage(std::FILE* out)
{
    std::fprintf(out, "usage: lzregsvr [-u] [-s] [--machine] MODULE|FOLDER...\n"
                      "  -u         unregister instead of register\n"
                      "  -s         print failures only\n"
                      "  --machine  register for every user of the machine (its registry, which\n"
                      "             needs the rights to LUMENAZEM_MACHINE_DIR), not for this user\n"
                      "A FOLDER (the install prefix's lib/) stands for the component modules in it:\n"
                      "LumenaZem.so and lzregexp.so (the regular expressions of /.../ filters).\n");
}

// The modules an argument names: itself, or the component modules in the folder.
bool Expand(const std::string& argument, std::vector<std::string>& modules)
{
    std::error_code failure;
    if (!std::filesystem::is_directory(argument, failure)) {
        modules.push_back(argument);
        return true;
    }
    bool found = false;
    for (const char* name : kComponentModules) {
        const std::filesystem::path candidate = std::filesystem::path(argument) / name;
        if (!std::filesystem::is_regular_file(candidate, failure)) continue;
        modules.push_back(candidate.string());
        found = true;
    }
    if (!found) std::fprintf(stderr, "lzregsvr: %s is a folder without LumenaZem.so or lzregexp.so\n", argument.c_str());
    return found;
}

// One module: true when its entry point succeeded.
bool Run(const std::string& argument, bool unregister, bool silent)
{
    std::error_code ignored;
    const std::string path = std::filesystem::absolute(argument, ignored).string();
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";

    const OwnedLibrary module(LoadLibraryW(lz::Utf8ToUtf16(path).c_str()));
    if (!module) {
        const DWORD error = GetLastError();
        // The loader's own words say what is missing or wrong.
        const char* reason = dlerror();
        if (reason)
            std::fprintf(stderr, "lzregsvr: cannot load %s: %s\n", path.c_str(), reason);
        else
            std::fprintf(stderr, "lzregsvr: cannot load %s: %s\n", path.c_str(), lz::ErrorNameAndNumber(error).c_str());
        return false;
    }
    const auto entry = reinterpret_cast<EntryPoint>(GetProcAddress(module.get(), entryName));
    if (!entry) {
        std::fprintf(stderr, "lzregsvr: %s has no %s\n", path.c_str(), entryName);
        return false;
    }
    const HRESULT hr = entry();
    if (FAILED(hr)) {
        std::fprintf(stderr, "lzregsvr: %s failed for %s: %s\n", entryName, path.c_str(),
                     lz::ErrorNameAndNumber(static_cast<DWORD>(hr)).c_str());
        return false;
    }
    if (!silent) std::printf("%s %s\n", unregister ? "unregistered" : "registered", path.c_str());
    return true;
}

// Points the classes root at the machine's classes, so that the modules' registrars
// write there; false (said) when the machine's registry cannot be written.
bool UseMachineClasses(lz::RegistryKeyPtr& classes)
{
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, classes.put(), nullptr);
    if (status == ERROR_SUCCESS) status = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes.get());
    if (status == ERROR_SUCCESS) return true;
    std::fprintf(stderr, "lzregsvr: cannot write the machine's registry in %s: %s\n", lz::MachineDataRoot().c_str(),
                 lz::ErrorNameAndNumber(static_cast<DWORD>(status)).c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    bool silent = false;
    bool machine = false;
    std::vector<std::string> modules;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-u") unregister = true;
        else if (argument == "-s") silent = true;
        else if (argument == "--machine") machine = true;
        else if (argument == "--") {
            for (++i; i < argc; ++i) modules.emplace_back(argv[i]);
        } else if (argument == "-h" || argument == "--help") {
            Usage(stdout);
            return 0;
        } else if (argument == "--version") {
            std::printf("lzregsvr %s\n", LZ_VERSION);
            return 0;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return lztools::UsageError("lzregsvr", std::string("unknown option ") + argv[i]);
        } else {
            modules.emplace_back(argument);
        }
    }
    if (modules.empty()) return lztools::UsageError("lzregsvr", "no module named");

    CoInitialize(nullptr);
    lz::RegistryKeyPtr machineClasses;
    if (machine && !UseMachineClasses(machineClasses)) {
        CoUninitialize();
        return 1;
    }
    bool allSucceeded = true;
    for (const std::string& argument : modules) {
        std::vector<std::string> expanded;
        if (!Expand(argument, expanded)) allSucceeded = false;
        for (const std::string& module : expanded)
            if (!Run(module, unregister, silent)) allSucceeded = false;
    }
    if (machineClasses) (void)RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    CoUninitialize();
    return allSucceeded ? 0 : 1;
}
