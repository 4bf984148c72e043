// What lzcert add and verify read from a file: DER or PEM certificates, CRLs and
// PKCS#7 bundles. Any input gives objects or a message, never a crash or a leak.
#include "tools/lzcert/certificate_file.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lzcert::FileObjects objects;
    std::string error;
    const std::string contents(reinterpret_cast<const char*>(data), size);
    if (!lzcert::ParseObjects(contents, "input", objects, error) && error.empty()) __builtin_trap();
    return 0;
}
