// The module calls that take or give names in the ANSI code page.
#include "platform/codepage/codepage.h"

#include "platform/base/lasterror.h"
#include "platform/process/module_text.h"

#include <string>

namespace {

// A resource number stays as it is; a name is converted into the UTF-8 held in text.
const char* ResourceNameUtf8(ResourceNameA name, std::string& text)
{
    if (IS_INTRESOURCE(name)) return name;
    text = lz::AnsiPathToFileSystem(name);
    return text.c_str();
}

} // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR name)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return lz::process::LoadModuleByName(lz::AnsiPathToFileSystem(name));
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size)
{
    const std::string path = lz::ModulePath(module);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return lz::process::CopyPathOut(lz::FileSystemPathToAnsi(path), buffer, size);
}

HRSRC FindResourceA(HMODULE module, ResourceNameA name, ResourceNameA type)
{
    if (!name || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string nameText, typeText;
    return lz::process::FindResourceByName(module, ResourceNameUtf8(name, nameText), ResourceNameUtf8(type, typeText));
}

} // extern "C"
