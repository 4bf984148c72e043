/*
 * Signs bytes directly with a key container: the platform hashes the data, signs the hash, and the
 * result is turned round to the byte order callers expect. The step about to run is noted before
 * each platform call, so a plain return of false already tells the caller where it stopped.
 */
#include "src/crypto/raw_key_signing.h"

#include "platform/crypt/provider/provider_handles.h"

#include <utility>

namespace lz {

void ReverseBytes(BYTE* bytes, std::size_t length)
{
    // Five bytes take two swaps, 0 with 4 and 1 with 3; lengths 0 and 1 take none.
    for (std::size_t i = 0; i < length / 2; ++i)
        std::swap(bytes[i], bytes[length - 1 - i]);
}

unsigned int RawSignatureHash(LONG algorithm)
{
    switch (algorithm) {
    case 1:
        return CALG_MD5;
    case 2:
        return CALG_SHA1;
    default:
        return 0;
    }
}

bool RawKeySign(const char16_t* providerName, const char16_t* containerName, DWORD providerType, DWORD keySpec,
                unsigned int hashAlgorithm, const ByteBuffer& data, ByteBuffer& signature, RawSignStep& failedStep)
{
    // The handles are released in reverse order of their making on every path.
    ProviderPtr provider;
    // Declared after the provider so that it is destroyed first, as a hash must not outlive its
    // provider context.
    HashPtr hash;
    failedStep = RawSignStep::AcquireContext;
    if (!CryptAcquireContextW(provider.put(), containerName, providerName, providerType, 0)) return false;
    failedStep = RawSignStep::CreateHash;
    if (!CryptCreateHash(provider.get(), hashAlgorithm, 0, 0, hash.put())) return false;
    failedStep = RawSignStep::HashData;
    if (!CryptHashData(hash.get(), data.data(), data.size(), 0)) return false;
    failedStep = RawSignStep::SignatureLength;
    DWORD size = 0;
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, nullptr, &size)) return false;
    failedStep = RawSignStep::Sign;
    signature.allocate(size);
    if (!CryptSignHashW(hash.get(), keySpec, nullptr, 0, signature.data(), &size)) return false;
    signature.resize(size);
    // The platform gives the value least significant byte first.
    ReverseBytes(signature.data(), signature.size());
    failedStep = RawSignStep::None;
    return true;
}

} // namespace lz
