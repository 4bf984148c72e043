// Checking the certificate's chain on this machine.
#include "src/control/certificate.h"

#include "platform/crypt/crypt.h"
#include "src/foundation/module_member_guard.h"

namespace lz {
namespace {

constexpr LONG kRevoked = static_cast<LONG>(0x800B010C);           // CERT_E_REVOKED
constexpr LONG kExpired = static_cast<LONG>(0x800B0101);           // CERT_E_EXPIRED
constexpr LONG kRevocationFailure = static_cast<LONG>(0x800B010E); // CERT_E_REVOCATION_FAILURE
constexpr LONG kChaining = static_cast<LONG>(0x800B010A);          // CERT_E_CHAINING

// The chain's trust error status as the script sees it; the first matching row wins.
LONG VerdictOf(DWORD errorStatus)
{
    if (errorStatus & CERT_TRUST_IS_REVOKED) return kRevoked;
    if (errorStatus & CERT_TRUST_IS_NOT_TIME_VALID) return kExpired;
    if (errorStatus & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) return kRevocationFailure;
    if (errorStatus != CERT_TRUST_NO_ERROR) return kChaining;
    return 0;
}

} // namespace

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
        *ret = VerdictOf(chain->TrustStatus.dwErrorStatus);
        CertFreeCertificateChain(chain);
        return S_OK;
    });
}

} // namespace lz
