// The PKCS#12 reader on arbitrary bytes, with the password the seeds were made
// with, so that mutations reach past the MAC into the bags.
#include "platform/crypt/pkcs12/internal/pfx_contents.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lz::crypt::PfxContents contents;
    static_cast<void>(lz::crypt::ReadPfx({data, size}, std::string("fuzz"), contents));
    static_cast<void>(lz::crypt::ReadPfx({data, size}, std::nullopt, contents));
    return 0;
}
