/*
 * Writes and removes the component's registry entries, using two things embedded in its own
 * module: a registration script and a type library. Both entry points find the module and its path
 * first, since the script's replacements and the type library calls need them. Registering stops
 * at the first failure, while unregistering goes through its steps and ignores what they return.
 */
#include "platform/com/regexp/registration.h"

#include "platform/base/bstr.h"
#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/com/regexp/RegExp.h"
#include "platform/com/regexp/resource_ids.h"
#include "platform/com/registrar.h"
#include "platform/com/typelib.h"
#include "platform/process/module.h"

#include <new>
#include <string>
#include <string_view>

namespace lz::regexp {
namespace {

// The address of a function defined here identifies the module that contains this code, which need
// not be the process's executable.
HMODULE OwnModule() { return ModuleFromAddress(reinterpret_cast<const void*>(&RegisterComponent)); }

// The last error as a failure, never as success.
HRESULT LastErrorOr(DWORD fallback)
{
    // HRESULT_FROM_WIN32(0) is S_OK, so a call that failed without setting an error would pass for
    // success; the fallback replaces the 0. Call this directly after the failure, before another
    // call changes the last error.
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : fallback);
}

[[nodiscard]] HRESULT RunScript(HMODULE module, const std::string& modulePath, RegistrarMode mode)
{
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kRegistrationScript), u"REGISTRY");
    if (!resource) return LastErrorOr(ERROR_RESOURCE_NAME_NOT_FOUND);
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);
    // The length comes from SizeofResource, since resource data need not end in a null.
    const std::string_view script(static_cast<const char*>(data), SizeofResource(module, resource));

    RegistrarReplacements replacements;
    // Doubled so that a path with an apostrophe does not end the quoted text it is inserted into.
    replacements["MODULE"] = DoubleApostrophes(modulePath);
    replacements["CLSID"] = Utf16ToUtf8(GuidToString(CLSID_RegExp));
    replacements["LIBID"] = Utf16ToUtf8(GuidToString(LIBID_RegExpLib));
    return RunRegistrationScript(script, mode, replacements);
}

// The module's directory, with its closing separator.
std::u16string DirectoryOf(const std::u16string& path)
{
    // "/opt/lz/regexp.so" gives "/opt/lz/"; a path without a slash gives an empty text.
    const std::size_t last = path.find_last_of(u'/');
    return last == std::u16string::npos ? std::u16string() : path.substr(0, last + 1);
}

} // namespace

HRESULT RegisterComponent()
{
    return lz::GuardHresult([&]() -> HRESULT {
        const HMODULE module = OwnModule();
        const std::string path = ModulePath(module);
        if (path.empty()) return LastErrorOr(ERROR_MOD_NOT_FOUND);
        if (const HRESULT hr = RunScript(module, path, RegistrarMode::Register); FAILED(hr)) return hr;

        // The library travels inside the module, so the module's path is the library's.
        const std::u16string widePath = Utf8ToUtf16(path);
        ComPtr<ITypeLib> library;
        if (const HRESULT hr = LoadTypeLib(widePath.c_str(), library.out()); FAILED(hr)) return hr;
        const std::u16string helpDirectory = DirectoryOf(widePath);
        return RegisterTypeLib(library.get(), widePath.c_str(), helpDirectory.c_str());
    });
}

HRESULT UnregisterComponent()
{
    // Removal is best effort: whatever fails, the answer is S_OK.
    (void)lz::GuardHresult([&]() -> HRESULT {
        const HMODULE module = OwnModule();
        const std::string path = ModulePath(module);
        (void)RunScript(module, path, RegistrarMode::Unregister);

        const std::u16string widePath = Utf8ToUtf16(path);
        ComPtr<ITypeLib> library;
        if (FAILED(LoadTypeLib(widePath.c_str(), library.out()))) return S_OK;
        TLIBATTR* attributes = nullptr;
        if (FAILED(library->GetLibAttr(&attributes)) || !attributes) return S_OK;
        // Copied because the structure belongs to the library and is gone after ReleaseTLibAttr.
        const TLIBATTR copy = *attributes;
        library->ReleaseTLibAttr(attributes);
        (void)UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
        return S_OK;
    });
    return S_OK;
}

} // namespace lz::regexp
