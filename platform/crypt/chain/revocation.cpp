// Revocation lists beyond the stores.
#include "platform/crypt/chain/internal/revocation.h"

namespace lz::crypt {

bool CrlCurrentAt(const X509_CRL* crl, std::time_t at)
{
    std::time_t t = at;
    if (X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &t) > 0) return false;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return !next || X509_cmp_time(next, &t) >= 0;
}

X509CrlPtr RetrieveCrl(const RevocationRequest&) { return nullptr; }

} // namespace lz::crypt
