// Adding, walking, finding and deleting the revocation lists of a store.
#include "platform/crypt/store/crl.h"

#include "platform/crypt/errors.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/internal/crl_objects.h"

#include <algorithm>
#include <functional>

#include <openssl/err.h>
#include <openssl/x509.h>

using namespace lz::crypt;

namespace {

using CrlMatch = std::function<bool(const CrlData&)>;

// Adds, walks, finds and deletes revocation lists through a store's backend. Walking and finding
// share FindCrlAfter, which steps from one entry's order number to the next and makes a context
// for the first list the match function accepts. It frees the previous context before searching,
// even when the arguments are bad, so it reads that context's order and store first. Adding leaves
// the caller's context alone, while deleting consumes it.
PCCRL_CONTEXT FindCrlAfter(HCERTSTORE store, PCCRL_CONTEXT previous, const CrlMatch& matches)
{
    std::optional<std::int64_t> after;
    if (previous) after = CrlContextOf(previous).entry->Order();
    const bool sameStore = !previous || previous->hCertStore == store;
    CertFreeCRLContext(previous);
    if (!store || !sameStore) return Failed<PCCRL_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
    for (CrlEntryPtr entry = store->backend->NextCrl(after); entry; entry = store->backend->NextCrl(entry->Order()))
        if (matches(entry->Data())) return NewCrlContext(std::move(entry), store);
    return Failed<PCCRL_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
}

} // namespace

extern "C" {

BOOL CertAddCRLContextToStore(HCERTSTORE store, PCCRL_CONTEXT context, DWORD disposition, PCCRL_CONTEXT* stored)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (stored) *stored = nullptr;
        if (!store || !context) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (!store->backend->Writable()) return Failed<BOOL>(ERROR_ACCESS_DENIED, FALSE);
        CrlEntryPtr copy;
        // The parsed data is passed on as a shared pointer, so the list is not decoded again for
        // the second store.
        const DWORD error = store->backend->AddCrl(CrlContextOf(context).entry->SharedData(), disposition, copy);
        if (error != ERROR_SUCCESS) return Failed<BOOL>(error, FALSE);
        if (stored) *stored = NewCrlContext(std::move(copy), store);
        return TRUE;
    });
}

BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD size, DWORD disposition,
                              PCCRL_CONTEXT* stored)
{
    // Bytes that do not parse return before the add below could clear this.
    if (stored) *stored = nullptr;
    PCCRL_CONTEXT created = CertCreateCRLContext(encodingType, encoded, size);
    if (!created) return FALSE;
    const BOOL added = CertAddCRLContextToStore(store, created, disposition, stored);
    // Saved because freeing the temporary context may change the last error the caller is to see.
    const DWORD error = GetLastError();
    CertFreeCRLContext(created);
    SetLastError(error);
    return added;
}

PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE store, PCCRL_CONTEXT previous)
{
    // Enumeration is a search whose match accepts every list.
    return Guarded<PCCRL_CONTEXT>(
        nullptr, [&]() -> PCCRL_CONTEXT { return FindCrlAfter(store, previous, [](const CrlData&) { return true; }); });
}

PCCRL_CONTEXT CertFindCRLInStore(HCERTSTORE store, DWORD, DWORD findFlags, DWORD findType, const void* findPara,
                                 PCCRL_CONTEXT previous)
{
    return Guarded<PCCRL_CONTEXT>(nullptr, [&]() -> PCCRL_CONTEXT {
        CrlMatch match;
        if (findType == CRL_FIND_ANY) {
            match = [](const CrlData&) { return true; };
        } else if (findType == CRL_FIND_ISSUED_BY && findPara) {
            const auto issuer = static_cast<PCCERT_CONTEXT>(findPara);
            const CERT_NAME_BLOB& name = issuer->pCertInfo->Subject;
            const bool checkSignature = (findFlags & CRL_FIND_ISSUED_BY_SIGNATURE_FLAG) != 0;
            EVP_PKEY* key = X509_get0_pubkey(lz::CertificateX509(issuer));
            // The name blob is copied but its bytes still belong to the issuer's context, as does
            // the key. That is enough, because the match function is not used after this call
            // returns.
            match = [name, checkSignature, key](const CrlData& data) {
                // Names are compared as DER bytes, so the same text held as PrintableString in one
                // and UTF8String in the other does not match. This cheap test also spares other
                // issuers' lists the signature check.
                if (!std::ranges::equal(data.IssuerName(), lz::AsBytes(name))) return false;
                if (!checkSignature) return true;
                // X509_CRL_verify gives 1 for a good signature, 0 for a bad one and a negative
                // number on error, so only 1 counts. An issuer without a usable key matches
                // nothing.
                const bool verified = key && X509_CRL_verify(data.Crl(), key) == 1;
                // A failed check is an ordinary mismatch here, so its OpenSSL errors are dropped
                // before the next list is tried.
                ERR_clear_error();
                return verified;
            };
        } else if (findType == CRL_FIND_EXISTING && findPara) {
            // The digest is copied because findPara may be the same context as previous, which
            // FindCrlAfter frees before it compares.
            const lz::Sha1Digest wanted = lz::CrlSha1(static_cast<PCCRL_CONTEXT>(findPara));
            match = [wanted](const CrlData& data) { return data.Sha1() == wanted; };
        } else {
            // FindCrlAfter is not reached on this path, so previous has to be freed here. A known
            // find type with a null findPara also ends here.
            CertFreeCRLContext(previous);
            return Failed<PCCRL_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        }
        return FindCrlAfter(store, previous, match);
    });
}

BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT context)
{
    if (!context) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    // The reference passed is consumed whatever happens.
    struct Release {
        PCCRL_CONTEXT context;
        // Runs after the guarded body has finished, so the entry given to RemoveCrl is still held
        // by the context during the call.
        ~Release() { CertFreeCRLContext(context); }
    } owned{context};
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        CrlContextObject& object = CrlContextOf(context);
        const DWORD error = object.hCertStore->backend->RemoveCrl(*object.entry);
        return error == ERROR_SUCCESS ? TRUE : Failed<BOOL>(error, FALSE);
    });
}

} // extern "C"
