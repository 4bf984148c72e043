// Type library files: loaded, then every type's description and every member's
// names read, as dispatch reads them.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/typelib.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Widens the path one char to one UTF-16 unit, which fits ASCII paths. The entry point narrows it
// back the same way for fopen.
std::u16string ScratchPath()
{
    const char* profile = std::getenv("LZ_TEST_PROFILE");
    const std::string path = std::string(profile ? profile : "/tmp") + "/fuzz.tlb";
    return std::u16string(path.begin(), path.end());
}

void ReadType(ITypeInfo* info)
{
    TYPEATTR* attributes = nullptr;
    if (info->GetTypeAttr(&attributes) != S_OK) return;
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
        // A description that cannot be read is skipped before anything is held, so there is
        // nothing to release.
        FUNCDESC* function = nullptr;
        if (info->GetFuncDesc(i, &function) != S_OK) continue;
        // GetNames hands over at most 16 strings, and the caller owns each of them.
        BSTR names[16] = {};
        UINT count = 0;
        if (info->GetNames(function->memid, names, 16, &count) == S_OK)
            for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
        info->ReleaseFuncDesc(function);
    }
    for (UINT i = 0; i < attributes->cVars; ++i) {
        VARDESC* variable = nullptr;
        if (info->GetVarDesc(i, &variable) == S_OK) info->ReleaseVarDesc(variable);
    }
    // Released last, because both loops read their bounds from this structure.
    info->ReleaseTypeAttr(attributes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::u16string path = ScratchPath();
    const std::string narrow(path.begin(), path.end());
    // Opening with "wb" empties the file, so a short input keeps no tail of a longer one before
    // it. It is closed before loading, so that buffered bytes have reached it.
    FILE* file = std::fopen(narrow.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    lz::ComPtr<ITypeLib> library;
    if (LoadTypeLib(path.c_str(), library.out()) != S_OK) return 0;
    const UINT count = library->GetTypeInfoCount();
    // The cap bounds the work when a damaged header announces a huge number of types.
    for (UINT i = 0; i < count && i < 256; ++i) {
        lz::ComPtr<ITypeInfo> info;
        if (library->GetTypeInfo(i, info.out()) == S_OK) ReadType(info.get());
    }
    return 0;
}
