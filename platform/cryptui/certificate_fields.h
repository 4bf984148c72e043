// The fields the viewer shows, label and value, in the order shown.
#pragma once

#include "platform/crypt/certificate/certificate_context.h"

#include <string>
#include <utility>
#include <vector>

namespace lz::cryptui {

using CertificateFields = std::vector<std::pair<std::u16string, std::u16string>>;

// Subject, issuer, serial number, validity, SHA-1 thumbprint, key usage and the
// key's provider and container when the certificate is linked to a key.
CertificateFields FieldsOf(PCCERT_CONTEXT certificate);

} // namespace lz::cryptui
