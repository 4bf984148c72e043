// The objects behind HCERTSTORE and PCCERT_CONTEXT, both counted.
#pragma once

#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/store/cert_entry.h"
#include "platform/crypt/store/store_backend.h"
#include "platform/crypt/internal/call_results.h"

#include <atomic>
#include <memory>
#include <new>

// One count for every handle and every context of the store, so the store stays
// while a context of it is held, as the platform's does.
struct CertStoreObject {
    explicit CertStoreObject(std::unique_ptr<lz::crypt::StoreBackend> storeBackend)
        : backend(std::move(storeBackend))
    {
    }
    // Relaxed is enough here: the caller already holds a reference, so the count cannot reach zero
    // meanwhile.
    void AddReference() { references.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        // Acquire-release makes what other threads did before dropping their references visible to
        // the thread that deletes.
        if (references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    const std::unique_ptr<lz::crypt::StoreBackend> backend;
    std::atomic<long> references{1};
    // Counts live contexts but keeps nothing alive itself. One handle and two contexts give
    // references 3, contexts 2.
    std::atomic<long> contexts{0};
};

namespace lz::crypt {

struct ContextObject : CERT_CONTEXT {
    // The base is initialised before entry, so storedEntry is read before it is moved from. The
    // pointers taken reach into data that entry must keep alive.
    ContextObject(EntryPtr storedEntry, CertStoreObject* store)
        : CERT_CONTEXT{X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, storedEntry->Data().Der().data(),
                       static_cast<DWORD>(storedEntry->Data().Der().size()), CertInfoView{&storedEntry->Data()}, store},
          entry(std::move(storedEntry))
    {
        store->AddReference();
        store->contexts.fetch_add(1, std::memory_order_relaxed);
    }
    ~ContextObject()
    {
        // This comes before Release, which may delete the store and the counter with it.
        hCertStore->contexts.fetch_sub(1, std::memory_order_relaxed);
        hCertStore->Release();
    }
    ContextObject(const ContextObject&) = delete;
    ContextObject& operator=(const ContextObject&) = delete;

    std::atomic<long> references{1};
    const EntryPtr entry;
};

inline ContextObject& ContextOf(PCCERT_CONTEXT context)
{
    // Valid only for a context made by NewContext; a plain CERT_CONTEXT has no count behind it.
    return *static_cast<ContextObject*>(const_cast<CERT_CONTEXT*>(context));
}
inline PCCERT_CONTEXT NewContext(EntryPtr entry, CertStoreObject* store)
{
    return new ContextObject(std::move(entry), store);
}
void ReleaseContext(PCCERT_CONTEXT context);

} // namespace lz::crypt
