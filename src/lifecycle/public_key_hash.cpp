/*
 * Has the platform encode and hash a public key structure, then writes the digest as hexadecimal
 * text.
 */
#include "src/lifecycle/public_key_hash.h"

#include "platform/crypt/provider/hash.h"
#include "src/foundation/hex.h"

#include <array>

namespace lz {

std::optional<std::string> PublicKeyHash(const CERT_PUBLIC_KEY_INFO& info)
{
    std::array<BYTE, 20> digest{};
    // Goes in as the room in digest and comes back as the bytes written, 20 for SHA-1.
    DWORD size = digest.size();
    if (!CryptHashPublicKeyInfo(0, CALG_SHA1, 0, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &info, digest.data(), &size))
        return std::nullopt;
    return HexEncode(std::span<const BYTE>(digest.data(), size));
}

} // namespace lz
