// The name of a key pair in the pending-request records.
#pragma once

#include "platform/crypt/blobs.h"

#include <optional>
#include <string>

namespace lz {

// The SHA-1 of the DER public key information in 40 lower-case hexadecimal
// digits; none (with the platform's last error) when it cannot be hashed.
std::optional<std::string> PublicKeyHash(const CERT_PUBLIC_KEY_INFO& info);

} // namespace lz
