// p11-kit's module and configuration files as the token view reads them before
// loading any module: any text gives options, never a crash.
#include "platform/crypt/provider/token/module_files.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto options =
        lz::crypt::token::ParseModuleOptions(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [name, value] : options)
        if (name.empty() || name.find('\n') != std::string_view::npos || value.find('\n') != std::string_view::npos)
            __builtin_trap();
    return 0;
}
