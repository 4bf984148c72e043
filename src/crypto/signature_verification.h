// Checking a detached PKCS#7 signature and finding its signer.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/handles.h"

#include <span>

namespace lz {

// The signer lookup of a verification: the signer's certificate among the message's
// own, whose issuers carried in the message are copied into the current user's "CA"
// store on the way (existing copies stay; the signer itself is not copied). The
// walk up ends at a self-signed certificate, at one met before, where no issuer is
// carried, or after 32 issuers. Null when the message does not carry the signer.
PCCERT_CONTEXT FindSignerCertificate(void* argument, DWORD encodingType, PCERT_INFO signerId,
                                     HCERTSTORE messageStore);

// Checks the first signer of the signature over the content. 0 with the signer's
// certificate, or the platform's last error of the failed check.
[[nodiscard]] DWORD VerifyDetachedSignature(std::span<const BYTE> content, std::span<const BYTE> signature,
                                            CertContextPtr& signer);

} // namespace lz
