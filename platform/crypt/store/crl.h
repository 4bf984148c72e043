// Certificate revocation lists kept in stores beside the certificates: counted,
// immutable CRL contexts made from their DER bytes.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/process/time.h"

#include <span>

struct X509_crl_st; // OpenSSL's X509_CRL

// One revoked certificate. Entry extensions (reason codes, ...) are not taken apart
// here; lz::CrlX509 gives the whole list to OpenSSL.
struct CRL_ENTRY {
    CRYPT_INTEGER_BLOB SerialNumber; // least significant byte first, as in CERT_INFO
    FILETIME RevocationDate;
};
using PCRL_ENTRY = CRL_ENTRY*;

// The parsed list. NextUpdate is zero when the list names none.
struct CRL_INFO {
    DWORD dwVersion;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME ThisUpdate;
    FILETIME NextUpdate;
    DWORD cCRLEntry;
    CRL_ENTRY* rgCRLEntry;
    DWORD cExtension;
    CERT_EXTENSION* rgExtension;
};
using PCRL_INFO = CRL_INFO*;

struct CRL_CONTEXT {
    DWORD dwCertEncodingType;
    const BYTE* pbCrlEncoded; // exactly the list's DER element
    DWORD cbCrlEncoded;
    const CRL_INFO* pCrlInfo;
    HCERTSTORE hCertStore;
};
using PCCRL_CONTEXT = const CRL_CONTEXT*;

// Find types of CertFindCRLInStore.
constexpr DWORD CRL_FIND_ANY = 0;       // para unused
constexpr DWORD CRL_FIND_ISSUED_BY = 1; // para: the issuer's PCCERT_CONTEXT
constexpr DWORD CRL_FIND_EXISTING = 2;  // para: a PCCRL_CONTEXT; the same list (SHA-1)
// With CRL_FIND_ISSUED_BY: only lists whose signature the issuer's key verifies.
constexpr DWORD CRL_FIND_ISSUED_BY_SIGNATURE_FLAG = 0x8;

// A list replaces another of the same issuer only when its this-update is later.
constexpr DWORD CERT_STORE_ADD_NEWER = 6;

extern "C" {
// A context from the DER element at the start of the bytes, in a store of its own.
// Failure: CRYPT_E_ASN1_EOD, CRYPT_E_ASN1_BADTAG, CRYPT_E_ASN1_CORRUPT, E_INVALIDARG.
LZAPI PCCRL_CONTEXT CertCreateCRLContext(DWORD encodingType, const BYTE* encoded, DWORD size);
LZAPI PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT context);
// Gives up one reference; null is allowed. Always TRUE.
LZAPI BOOL CertFreeCRLContext(PCCRL_CONTEXT context);

// A list "exists" in a store when the store holds one of the same issuer name.
// Dispositions: ADD_NEW (CRYPT_E_EXISTS), USE_EXISTING, REPLACE_EXISTING, ADD_ALWAYS,
// ADD_NEWER (replaces an older one; CRYPT_E_EXISTS when the stored one is as new).
// stored (optional) receives the store's copy. ERROR_ACCESS_DENIED for a read-only store.
LZAPI BOOL CertAddCRLContextToStore(HCERTSTORE store, PCCRL_CONTEXT context, DWORD disposition, PCCRL_CONTEXT* stored);
LZAPI BOOL CertAddEncodedCRLToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD size,
                                    DWORD disposition, PCCRL_CONTEXT* stored);
// The lists in order of addition: null gives the first, a previous context (which is
// freed) the next. Null and CRYPT_E_NOT_FOUND past the last.
LZAPI PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE store, PCCRL_CONTEXT previous);
// The next list after previous (which is freed) that matches; null and CRYPT_E_NOT_FOUND.
LZAPI PCCRL_CONTEXT CertFindCRLInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags, DWORD findType,
                                       const void* findPara, PCCRL_CONTEXT previous);
// Removes the context's copy from its store; always frees the context passed.
LZAPI BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT context);
}

namespace lz {
// The parsed list behind a context, for OpenSSL calls; owned by the context.
LZAPI X509_crl_st* CrlX509(PCCRL_CONTEXT context);
// The SHA-1 of the DER bytes.
LZAPI const Sha1Digest& CrlSha1(PCCRL_CONTEXT context);
inline std::span<const BYTE> CrlBytes(PCCRL_CONTEXT context)
{
    return {context->pbCrlEncoded, context->cbCrlEncoded};
}
} // namespace lz
