// acceptPKCS7: installing the certificates of an authority's reply.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/crypt.h"
#include "src/foundation/code_page_text.h"

#include <functional>

namespace lz {

// At most ten certificates of the PKCS#7 reply (Base64 text, read whole): one whose
// key pair has a pending request goes into "My" with the key link the record names,
// after which the record is deleted (and, with writeCertToCsp, the certificate is
// stored with its key pair); any other goes into "Root" when self-signed, else into
// "Ca", where a copy already present wins. Failures post the enrollment record of
// their site, except a certificate that cannot be read (its platform error, no record).
//
// askBeforeRoot, when given, is asked before a self-signed certificate that "Root"
// does not hold yet goes there: S_OK installs it; any other result ends the call
// with that result, leaving what was installed before and installing nothing more.
using RootInstallConsent = std::function<HRESULT(PCCERT_CONTEXT certificate)>;
[[nodiscard]] HRESULT AcceptCertificateReply(ScriptText reply, bool writeCertToCsp,
                                             const RootInstallConsent& askBeforeRoot = {});

} // namespace lz
