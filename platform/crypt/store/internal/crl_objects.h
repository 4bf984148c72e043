// The object behind PCCRL_CONTEXT: counted, holding its store as certificate
// contexts do.
#pragma once

#include "platform/crypt/store/internal/context_objects.h"
#include "platform/crypt/store/crl_entry.h"

namespace lz::crypt {

// Presents a stored revocation list as a CRL_CONTEXT. NewCrlContext creates the object with a
// count of one, and CrlContextOf turns the pointer handed out back into it. From construction to
// destruction the object holds one reference on its store.
struct CrlContextObject : CRL_CONTEXT {
    CrlContextObject(CrlEntryPtr storedEntry, CertStoreObject* store)
        : CRL_CONTEXT{X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, storedEntry->Data().Der().data(),
                      static_cast<DWORD>(storedEntry->Data().Der().size()), &storedEntry->Data().Info(), store},
          entry(std::move(storedEntry))
    {
        store->AddReference();
        store->contexts.fetch_add(1, std::memory_order_relaxed);
    }
    ~CrlContextObject()
    {
        // Must precede Release, since dropping the last reference deletes the store.
        hCertStore->contexts.fetch_sub(1, std::memory_order_relaxed);
        hCertStore->Release();
    }
    CrlContextObject(const CrlContextObject&) = delete;
    CrlContextObject& operator=(const CrlContextObject&) = delete;

    std::atomic<long> references{1};
    const CrlEntryPtr entry;
};

inline CrlContextObject& CrlContextOf(PCCRL_CONTEXT context)
{
    // The downcast holds only for pointers that came from NewCrlContext.
    return *static_cast<CrlContextObject*>(const_cast<CRL_CONTEXT*>(context));
}
inline PCCRL_CONTEXT NewCrlContext(CrlEntryPtr entry, CertStoreObject* store)
{
    return new CrlContextObject(std::move(entry), store);
}

} // namespace lz::crypt
