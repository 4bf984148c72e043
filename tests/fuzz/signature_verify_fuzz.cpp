// Fuzzes the reading of a detached signature: any bytes as the signed message over
// a fixed content, with the module's own signer lookup (which also copies carried
// issuers into the test profile's "CA" store).
#include "src/crypto/signature_verification.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const BYTE kContent[] = {'s', 'e', 'e', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
    lz::CertContextPtr signer;
    static_cast<void>(lz::VerifyDetachedSignature(kContent, std::span<const BYTE>(data, size), signer));
    return 0;
}
