// Checking the certificate's chain on this machine.
#include "src/control/certificate.h"

#include "platform/crypt/crypt.h"
#include "src/foundation/module_member_guard.h"

namespace lz {

HRESULT Certificate::Verify(LONG checkCRL, LONG* ret) noexcept
{
    if (!context_ || !ret) return E_POINTER;
    return GuardMember([&] {
        // No usage restriction: an AND of no identifiers.
        const CERT_CHAIN_PARA para{16, {USAGE_MATCH_TYPE_AND, {0, nullptr}}};
        const DWORD flags = checkCRL ? CERT_CHAIN_REVOCATION_CHECK_END_CERT : 0;
        const HCERTCHAINENGINE engine = locationFlag_ ? HCCE_LOCAL_MACHINE : HCCE_CURRENT_USER;
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (!CertGetCertificateChain(engine, context_.get(), nullptr, nullptr, &para, flags, nullptr, &chain)) {
            *ret = static_cast<LONG>(GetLastError());
            return S_OK;
        }
        *ret = static_cast<LONG>(ChainVerdict(chain->TrustStatus.dwErrorStatus));
        CertFreeCertificateChain(chain);
        return S_OK;
    });
}

} // namespace lz
