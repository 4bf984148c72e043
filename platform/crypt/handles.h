// Owning handles of certificate contexts and stores.
#pragma once

#include "platform/crypt/certificate/certificate.h"
#include "platform/crypt/store/certificate_store.h"

#include <memory>

namespace lz {
struct CertContextFree {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
struct CertStoreClose {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
// One reference each. Functions that consume a reference (enumeration, find,
// deletion) take it with release().
using CertContextPtr = std::unique_ptr<const CERT_CONTEXT, CertContextFree>;
using CertStorePtr = std::unique_ptr<CertStoreObject, CertStoreClose>;

inline CertContextPtr DuplicateContext(PCCERT_CONTEXT context)
{
    return CertContextPtr(CertDuplicateCertificateContext(context));
}
} // namespace lz

#include "platform/crypt/store/crl.h"

namespace lz {
struct CrlContextFree {
    void operator()(PCCRL_CONTEXT context) const { CertFreeCRLContext(context); }
};
using CrlContextPtr = std::unique_ptr<const CRL_CONTEXT, CrlContextFree>;
} // namespace lz
