// The issuer of a certificate among the intermediate certificates.
#include "src/control/certificate.h"

#include "platform/crypt/crypt.h"
#include "src/runtime/process_flags.h"

namespace lz {

CertContextPtr FindIssuer(PCCERT_CONTEXT context)
{
    CertStorePtr store(CertOpenSystemStoreW(0, u"CA"));
    if (!store) {
        // Where the user's store cannot be opened, the machine's is read as it is.
        StoreReadOnly = true;
        store.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                  CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"CA"));
        if (!store) return {};
    }
    // No signature or time check.
    DWORD flags = 0;
    return CertContextPtr(CertGetIssuerCertificateFromStore(store.get(), context, nullptr, &flags));
}

} // namespace lz
