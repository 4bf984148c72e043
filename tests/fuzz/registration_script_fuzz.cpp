// Registration scripts: parsed, then run into a scratch key so that what a script
// writes stays below it, then removed again.
#include "platform/com/registrar.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    const lz::RegistrarReplacements replacements{{"MODULE", "/tmp/module.so"}, {"CLSID", "{00000000-0000-0000-0000-000000000001}"}};
    lz::RegistryKeyPtr scratch;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\FuzzScratch", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        scratch.put(), nullptr) != ERROR_SUCCESS)
        return 0;
    if (lz::RunRegistrationScript(script, lz::RegistrarMode::Register, replacements, scratch.get()) == S_OK)
        (void)lz::RunRegistrationScript(script, lz::RegistrarMode::Unregister, replacements, scratch.get());
    return 0;
}
