/*
 * Finds the module's type library and registers or unregisters it. Both operations start with the
 * same loader, which tries the module itself, then the .tlb file beside it, and reports which of
 * the two worked. Registration needs that path; removal needs only the library's attributes.
 */
#include "src/server/type_library_registration.h"

#include "platform/com/comptr.h"
#include "platform/com/typelib.h"
#include "platform/process/module.h"

#include <memory>
#include <type_traits>

namespace lz {
namespace {

[[nodiscard]] HRESULT LoadModuleTypeLibrary(const std::u16string& modulePath, ComPtr<ITypeLib>& library,
                                            std::u16string& loadedFrom)
{
    HRESULT hr = LoadTypeLib(modulePath.c_str(), library.out());
    if (SUCCEEDED(hr)) {
        loadedFrom = modulePath;
        return hr;
    }
    const std::u16string beside = TypeLibraryFileBeside(modulePath);
    // This result replaces the first one, so when both attempts fail the caller sees the error for
    // the .tlb file.
    hr = LoadTypeLib(beside.c_str(), library.out());
    if (SUCCEEDED(hr)) loadedFrom = beside;
    return hr;
}

using OwnedLibrary = lz::ModulePtr;

using UnRegisterTypeLibFunction = HRESULT (*)(REFGUID, WORD, WORD, LCID, SYSKIND);

} // namespace

std::u16string DirectoryOf(const std::u16string& path)
{
    // In "/opt/x/lib.so" the last separator is at 6, which gives "/opt/x/". The size of the
    // result, 7, is also where the file name begins.
    const std::size_t last = path.find_last_of(u"\\/:");
    return last == std::u16string::npos ? std::u16string() : path.substr(0, last + 1);
}

std::u16string TypeLibraryFileBeside(const std::u16string& modulePath)
{
    const std::size_t nameStart = DirectoryOf(modulePath).size();
    const std::size_t dot = modulePath.find_last_of(u'.');
    // A dot before the file name belongs to a directory. In "/opt/v1.2/lib" the dot is at 7 and
    // the name starts at 10, so nothing is cut off and the result is "/opt/v1.2/lib.tlb".
    const std::u16string stem =
        dot == std::u16string::npos || dot < nameStart ? modulePath : modulePath.substr(0, dot);
    return stem + u".tlb";
}

HRESULT RegisterModuleTypeLibrary(const std::u16string& modulePath)
{
    ComPtr<ITypeLib> library;
    std::u16string loadedFrom;
    if (const HRESULT hr = LoadModuleTypeLibrary(modulePath, library, loadedFrom); FAILED(hr)) return hr;
    const std::u16string helpDirectory = DirectoryOf(modulePath);
    return RegisterTypeLib(library.get(), loadedFrom.c_str(), helpDirectory.c_str());
}

HRESULT UnregisterModuleTypeLibrary(const std::u16string& modulePath)
{
    ComPtr<ITypeLib> library;
    std::u16string loadedFrom;
    if (const HRESULT hr = LoadModuleTypeLibrary(modulePath, library, loadedFrom); FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    if (const HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr)) return hr;
    // Copied first, because the structure must not be read after ReleaseTLibAttr.
    const TLIBATTR attributesCopy = *attributes;
    library->ReleaseTLibAttr(attributes);

    // This handle stays in scope until the call below returns, as the function pointer is good
    // only while the library is loaded.
    const OwnedLibrary automation(LoadLibraryW(u"oleaut32.dll"));
    if (!automation) return S_OK;
    const auto unregister =
        reinterpret_cast<UnRegisterTypeLibFunction>(GetProcAddress(automation.get(), "UnRegisterTypeLib"));
    if (!unregister) return S_OK;
    return unregister(attributesCopy.guid, attributesCopy.wMajorVerNum, attributesCopy.wMinorVerNum,
                      attributesCopy.lcid, attributesCopy.syskind);
}

} // namespace lz
