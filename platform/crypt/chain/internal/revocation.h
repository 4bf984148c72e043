// Revocation lists from beyond the stores: the user's cache and the certificate's
// distribution points.
#pragma once

#include "platform/crypt/internal/openssl_aliases.h"

#include <ctime>

namespace lz::crypt {

struct RevocationRequest {
    X509* subject;
    X509* issuer; // null when the chain has no issuer for the subject
    std::time_t at;
    bool cacheOnly;
};

// A list from the subject's distribution points (cached, else fetched) that its
// issuer signed and that is current at the time asked; null when there is none. A
// fetched list is cached only after those checks.
X509CrlPtr RetrieveCrl(const RevocationRequest& request);

// True when the list is current at the time: this-update not after it, next update
// (when named) not before it.
bool CrlCurrentAt(const X509_CRL* crl, std::time_t at);

} // namespace lz::crypt
