/*
 * Registers and unregisters the module's classes by running the scripts it carries as resources,
 * then hands its path to the type library code. Both directions build one replacement map from the
 * module path and the class table, then walk the table, feeding each script number to the same
 * runner with a different mode. Registration stops at the first failure, while removal carries on.
 */
#include "src/server/registration.h"

#include "platform/base/member_guard.h"
#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/registrar.h"
#include "platform/base/lasterror.h"
#include "runtime/LumenaZem.h"
#include "src/server/class_table.h"
#include "src/server/type_library_registration.h"

#include <string>
#include <string_view>

namespace lz {
namespace {

// The scripts name the module's path and the identifiers of the type library
// rather than repeating them.
RegistrarReplacements ScriptReplacements(const std::string& modulePath)
{
    RegistrarReplacements replacements;
    // Registrar scripts put strings between apostrophes, so one inside the path must be doubled or
    // it would end the string early.
    replacements["MODULE"] = DoubleApostrophes(modulePath);
    replacements["LIBID"] = Utf16ToUtf8(GuidToString(LIBID_LumenaZemLib));
    // An entry named "Certificate" yields the key "CLSID_Certificate", so a class added to the
    // table needs no line here.
    for (const ClassEntry& entry : ClassTable())
        replacements[std::string("CLSID_") + entry.name] = Utf16ToUtf8(GuidToString(*entry.clsid));
    return replacements;
}

// The last error as a failure, never as success.
HRESULT LastErrorOr(DWORD fallback)
{
    // HRESULT_FROM_WIN32(0) is S_OK, so a zero code is replaced by the fallback before the
    // conversion.
    const DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : fallback);
}

[[nodiscard]] HRESULT RunScript(HMODULE module, WORD number, RegistrarMode mode,
                                const RegistrarReplacements& replacements)
{
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(number), u"REGISTRY");
    if (!resource) return LastErrorOr(ERROR_RESOURCE_NAME_NOT_FOUND);
    const HGLOBAL loaded = LoadResource(module, resource);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return LastErrorOr(ERROR_RESOURCE_DATA_NOT_FOUND);
    // Resource data need not end in a zero, so the length comes from SizeofResource. The bytes
    // belong to the loaded module and nothing is freed here.
    const std::string_view script(static_cast<const char*>(data), SizeofResource(module, resource));
    return RunRegistrationScript(script, mode, replacements);
}

} // namespace

HRESULT RegisterServer(HMODULE module)
{
    return lz::GuardHresult([&]() -> HRESULT {
        const std::string path = ModulePath(module);
        if (path.empty()) return LastErrorOr(ERROR_MOD_NOT_FOUND);
        const RegistrarReplacements replacements = ScriptReplacements(path);
        for (const ClassEntry& entry : ClassTable()) {
            for (const WORD script : entry.scripts) {
                // With {109, 0} only script 109 runs; a full pair ends by the array's size
                // instead.
                if (script == 0) break;
                if (const HRESULT hr = RunScript(module, script, RegistrarMode::Register, replacements); FAILED(hr))
                    return hr;
            }
        }
        // The type library comes last, so it is not touched when a script has failed.
        return RegisterModuleTypeLibrary(Utf8ToUtf16(path));
    });
}

HRESULT UnregisterServer(HMODULE module)
{
    // Removal is best effort: whatever fails, the answer is S_OK.
    (void)lz::GuardHresult([&]() -> HRESULT {
        const std::string path = ModulePath(module);
        const RegistrarReplacements replacements = ScriptReplacements(path);
        for (const ClassEntry& entry : ClassTable()) {
            for (const WORD script : entry.scripts) {
                if (script == 0) break;
                (void)RunScript(module, script, RegistrarMode::Unregister, replacements);
            }
        }
        (void)UnregisterModuleTypeLibrary(Utf8ToUtf16(path));
        return S_OK;
    });
    return S_OK;
}

} // namespace lz
