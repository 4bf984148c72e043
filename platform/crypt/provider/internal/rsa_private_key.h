// Opening the RSA private key of a container's PKCS#8 bytes without OpenSSL's
// decoder framework, whose set-up costs more than the signature it serves.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/internal/openssl_aliases.h"

#include <span>

namespace lz::crypt {

// The key of a two-prime RSAPrivateKey (DER) as a key pair; null when the bytes
// are anything else, so the caller can hand them to the general decoder.
EvpPkeyPtr DecodeRsaPrivateKey(std::span<const BYTE> der);

} // namespace lz::crypt
