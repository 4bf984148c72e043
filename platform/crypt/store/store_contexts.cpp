// Contexts as a store hands them out: each is one reference to the store's copy of a
// certificate and keeps the store alive; a context made from bytes sits in a memory
// store of its own.
#include "platform/crypt/certificate/certificate_context.h"

#include "platform/crypt/certificate/certificate_data.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/internal/context_objects.h"
#include "platform/crypt/store/internal/memory_backend.h"

namespace lz::crypt {

void ReleaseContext(PCCERT_CONTEXT context)
{
    ContextObject& object = ContextOf(context);
    if (object.references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete &object;
}

} // namespace lz::crypt

using namespace lz::crypt;

extern "C" {

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        if (!(encodingType & X509_ASN_ENCODING) || (!encoded && size != 0))
            return Failed<PCCERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        DWORD error = 0;
        auto data = CertificateData::Parse(std::span<const BYTE>(encoded, size), error);
        if (!data) return Failed<PCCERT_CONTEXT>(error, nullptr);
        // Like the platform, a lone context sits in a memory store of its own.
        auto* store = new CertStoreObject(std::make_unique<MemoryBackend>());
        EntryPtr entry;
        const DWORD added = store->backend->Add(data, {}, CERT_STORE_ADD_ALWAYS, entry);
        PCCERT_CONTEXT context = added == ERROR_SUCCESS ? NewContext(entry, store) : nullptr;
        store->Release(); // the context holds the store now
        return context ? context : Failed<PCCERT_CONTEXT>(added, nullptr);
    });
}

} // extern "C"

namespace lz {

PCCERT_CONTEXT CreateCertificateContextFromX509(x509_st* certificate)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        if (!certificate) return Failed<PCCERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        DWORD error = 0;
        auto data = CertificateData::FromX509(certificate, error);
        if (!data) return Failed<PCCERT_CONTEXT>(error, nullptr);
        auto* store = new CertStoreObject(std::make_unique<MemoryBackend>());
        EntryPtr entry;
        const DWORD added = store->backend->Add(data, {}, CERT_STORE_ADD_ALWAYS, entry);
        PCCERT_CONTEXT context = added == ERROR_SUCCESS ? NewContext(entry, store) : nullptr;
        store->Release();
        return context ? context : Failed<PCCERT_CONTEXT>(added, nullptr);
    });
}

} // namespace lz

extern "C" {

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context)
{
    if (context) ContextOf(context).references.fetch_add(1, std::memory_order_relaxed);
    return context;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT context)
{
    if (context) ReleaseContext(context);
    return TRUE;
}

} // extern "C"
