// Certificate contexts: a counted, immutable certificate made from its DER bytes,
// with the parsed view callers read and the store it belongs to.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/process/time.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct x509_st; // OpenSSL's X509

struct CertStoreObject;
using HCERTSTORE = CertStoreObject*;

namespace lz::crypt {
class CertificateData;
}

constexpr DWORD CERT_V1 = 0;
constexpr DWORD CERT_V2 = 1;
constexpr DWORD CERT_V3 = 2;

// The parsed certificate. SerialNumber holds the INTEGER's content bytes least
// significant first; Issuer and Subject hold the names' DER encodings.
struct CERT_INFO {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    CERT_EXTENSION* rgExtension;
};
using PCERT_INFO = CERT_INFO*;

// A context's CERT_INFO, read like a pointer. Stores hand out certificates unparsed;
// the first use of the view parses the certificate (once, for every context of it).
struct CertInfoView {
    const lz::crypt::CertificateData* data;

    LZAPI const CERT_INFO* get() const;
    const CERT_INFO* operator->() const { return get(); }
    const CERT_INFO& operator*() const { return *get(); }
    operator const CERT_INFO*() const { return get(); }
};

// Everything a context points at lives as long as the context. A context is never
// changed; its properties (certificate_properties.h) belong to its store's copy.
struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    const BYTE* pbCertEncoded; // exactly the certificate's DER element
    DWORD cbCertEncoded;
    CertInfoView pCertInfo;
    HCERTSTORE hCertStore; // the store holding this copy
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

extern "C" {
// A context is a store's copy of a certificate, so the store room makes and counts
// contexts (store/store_contexts.cpp) and keeps their properties.
// A context from the DER element at the start of the bytes; bytes after it are
// ignored. The context belongs to a store of its own. On failure null and the last
// error CRYPT_E_ASN1_EOD (bytes end early, or none at all), CRYPT_E_ASN1_BADTAG (not
// a certificate), CRYPT_E_ASN1_CORRUPT, or E_INVALIDARG (no X509_ASN_ENCODING).
LZAPI PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size);
// Another reference to the same context (null stays null).
LZAPI PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
// Gives up one reference; null is allowed. Always TRUE.
LZAPI BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);

// TRUE when the two encoded names are the same bytes.
LZAPI BOOL CertCompareCertificateName(DWORD encodingType, const CERT_NAME_BLOB* name1, const CERT_NAME_BLOB* name2);
// TRUE when the issuers and the serial numbers are equal.
LZAPI BOOL CertCompareCertificate(DWORD encodingType, const CERT_INFO* info1, const CERT_INFO* info2);
// TRUE when algorithm and key bits are equal.
LZAPI BOOL CertComparePublicKeyInfo(DWORD encodingType, const CERT_PUBLIC_KEY_INFO* key1,
                                    const CERT_PUBLIC_KEY_INFO* key2);

// The first bytes of the key-usage extension's bits (bit 0x80 of the first byte is
// digitalSignature); the rest of the buffer is zeroed. FALSE with last error 0 when
// the certificate states no key usage (the buffer is zeroed too).
LZAPI BOOL CertGetIntendedKeyUsage(DWORD encodingType, const CERT_INFO* info, BYTE* keyUsage, DWORD size);
// The extension with the dotted identifier, or null.
LZAPI PCERT_EXTENSION CertFindExtension(LPCSTR objId, DWORD count, CERT_EXTENSION* extensions);
}

namespace lz {
using Sha1Digest = std::array<BYTE, 20>;
using Sha256Digest = std::array<BYTE, 32>;

// The parsed certificate behind a context, for OpenSSL calls; owned by the context
// and not to be changed.
LZAPI x509_st* CertificateX509(PCCERT_CONTEXT context);
// The SHA-1 of the DER bytes (the certificate's thumbprint).
LZAPI const Sha1Digest& CertificateSha1(PCCERT_CONTEXT context);
inline std::span<const BYTE> CertificateBytes(PCCERT_CONTEXT context)
{
    return {context->pbCertEncoded, context->cbCertEncoded};
}
// The same certificate: equal SHA-1 of the DER bytes.
LZAPI bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b);
// The subject's and issuer's CERT_X500_NAME_STR text without the terminator, and the
// serial number as CERT_INFO keeps it; stores keep them, so reading them parses nothing.
LZAPI const std::u16string& CertificateSubjectText(PCCERT_CONTEXT context);
LZAPI const std::u16string& CertificateIssuerText(PCCERT_CONTEXT context);
LZAPI CRYPT_INTEGER_BLOB CertificateSerialNumber(PCCERT_CONTEXT context);
// A context, in a memory store of its own, for a certificate another parse made
// (one a message carries): it is not parsed again. Null with the last error set.
LZAPI PCCERT_CONTEXT CreateCertificateContextFromX509(x509_st* certificate);
// How many certificates this process has parsed into OpenSSL's form (for tests and
// benchmarks of the stores' laziness).
LZAPI std::uint64_t CertificateParseCount();
} // namespace lz
