// Signing bytes with a key pair named by its provider and container, without a
// certificate: the bare PKCS#1 signature value.
#pragma once

#include "platform/base/types.h"
#include "src/foundation/byte_buffer.h"

#include <cstddef>

namespace lz {

// Swaps byte i with byte length - 1 - i below the middle; a middle byte stays.
void ReverseBytes(BYTE* bytes, std::size_t length);

// The hash algorithm of an ALGORITHM_ID of the scripting surface (1 MD5, 2 SHA-1),
// or 0 for any other value.
unsigned int RawSignatureHash(LONG algorithm);

// The step of RawKeySign that failed, for the record's text.
enum class RawSignStep {
    None,
    AcquireContext,
    CreateHash,
    HashData,
    SignatureLength,
    Sign,
};

// Opens the existing container (absent names select the platform's defaults),
// hashes the bytes with hashAlgorithm and signs with the key pair of keySpec. The
// signature comes back most significant byte first. On failure: false, the step
// that failed, and the platform's last error left as it was.
[[nodiscard]] bool RawKeySign(const char16_t* providerName, const char16_t* containerName, DWORD providerType,
                              DWORD keySpec, unsigned int hashAlgorithm, const ByteBuffer& data, ByteBuffer& signature,
                              RawSignStep& failedStep);

} // namespace lz
