// The settings of one enrollment object, with their initial values (also the
// values after Reset).
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"

#include <string>

namespace lz {

struct EnrollSettings {
    // Empty selects the type's default provider; a new key pair fills in its name.
    std::u16string providerName;
    // Empty makes a new key pair's container a fresh UUID.
    std::u16string containerName;
    // Stored and returned only.
    std::u16string hashAlgorithm = u"SHA1";
    LONG providerType = PROV_RSA_FULL;
    // Upper 16 bits: the key length (0 the provider's default); lower: the flags.
    LONG genKeyFlags = CRYPT_EXPORTABLE;
    LONG keySpec = AT_SIGNATURE;
    LONG useExistingKeySet = 0;
    // Stored and returned only.
    LONG deleteRequestCert = 1;
    LONG writeCertToCsp = 1;
};

} // namespace lz
