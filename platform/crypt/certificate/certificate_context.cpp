// Certificate contexts: comparison, extensions and key usage, and what a context
// shows of its certificate. Stores make and count contexts (store_contexts.cpp).
#include "platform/crypt/certificate/certificate_context.h"

#include "platform/crypt/certificate/certificate_data.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/internal/call_results.h"

#include <algorithm>
#include <cstring>

#include <openssl/err.h>

using namespace lz::crypt;

namespace {

// Compares certificates and their parts, finds extensions and exposes what a context's certificate
// data holds. The C functions work on structures the caller passes in, reject null arguments
// through Failed, and compare encoded bytes rather than decoded values. The lz accessors instead
// go from the context straight to its CertificateData, and certificate identity there rests on the
// SHA-1 digest.
bool SameBytes(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b)
{
    // Checking sizes first keeps memcmp inside both blobs; two empty blobs are equal whatever
    // their pointers, which may be null.
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

constexpr const char* kKeyUsageOid = "2.5.29.15";

// Every context points at its store copy's parsed certificate.
const CertificateData& DataOf(PCCERT_CONTEXT context) { return *context->pCertInfo.data; }

} // namespace

extern "C" {

BOOL CertCompareCertificateName(DWORD, const CERT_NAME_BLOB* name1, const CERT_NAME_BLOB* name2)
{
    if (!name1 || !name2) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    return SameBytes(*name1, *name2) ? TRUE : FALSE;
}

BOOL CertCompareCertificate(DWORD, const CERT_INFO* info1, const CERT_INFO* info2)
{
    if (!info1 || !info2) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    // Names are matched as encoded, so the same name in another string type counts as different.
    return SameBytes(info1->Issuer, info2->Issuer) && SameBytes(info1->SerialNumber, info2->SerialNumber) ? TRUE
                                                                                                         : FALSE;
}

BOOL CertComparePublicKeyInfo(DWORD, const CERT_PUBLIC_KEY_INFO* key1, const CERT_PUBLIC_KEY_INFO* key2)
{
    if (!key1 || !key2) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    // strcmp needs real strings, so a null identifier is read as an empty one and two missing
    // identifiers match.
    const char* oid1 = key1->Algorithm.pszObjId ? key1->Algorithm.pszObjId : "";
    const char* oid2 = key2->Algorithm.pszObjId ? key2->Algorithm.pszObjId : "";
    // Only the key bytes are carried over; cUnusedBits and the algorithm parameters do not affect
    // the result.
    const CRYPT_DATA_BLOB bits1{key1->PublicKey.cbData, key1->PublicKey.pbData};
    const CRYPT_DATA_BLOB bits2{key2->PublicKey.cbData, key2->PublicKey.pbData};
    return std::strcmp(oid1, oid2) == 0 && SameBytes(bits1, bits2) ? TRUE : FALSE;
}

PCERT_EXTENSION CertFindExtension(LPCSTR objId, DWORD count, CERT_EXTENSION* extensions)
{
    // A null array is accepted with a zero count and ends as CRYPT_E_NOT_FOUND.
    if (!objId || (count && !extensions)) return Failed<PCERT_EXTENSION>(static_cast<DWORD>(E_INVALIDARG), nullptr);
    for (DWORD i = 0; i < count; ++i)
        if (extensions[i].pszObjId && std::strcmp(extensions[i].pszObjId, objId) == 0) return &extensions[i];
    return Failed<PCERT_EXTENSION>(CRYPT_E_NOT_FOUND, nullptr);
}

BOOL CertGetIntendedKeyUsage(DWORD, const CERT_INFO* info, BYTE* keyUsage, DWORD size)
{
    if (!info || (size && !keyUsage)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    // Zeroing before the search leaves no stale bits on the later failure paths or behind a short
    // bit string.
    if (size) std::memset(keyUsage, 0, size);
    const CERT_EXTENSION* extension = nullptr;
    // The loop does not stop at a match, so among duplicates the last is used, while
    // CertFindExtension returns the first.
    for (DWORD i = 0; i < info->cExtension; ++i)
        if (info->rgExtension[i].pszObjId && std::strcmp(info->rgExtension[i].pszObjId, kKeyUsageOid) == 0)
            extension = &info->rgExtension[i];
    if (!extension) return Failed<BOOL>(ERROR_SUCCESS, FALSE);
    // The decoder advances the pointer it is given, hence a local copy.
    const unsigned char* p = extension->Value.pbData;
    Asn1BitStringPtr bits(d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(extension->Value.cbData)));
    if (!bits) {
        ERR_clear_error();
        return Failed<BOOL>(CRYPT_E_ASN1_BADTAG, FALSE);
    }
    // Length counts whole bytes: value 03 02 05 A0 gives 1, so a two-byte buffer ends as A0 00.
    const auto length = static_cast<DWORD>(ASN1_STRING_length(bits.get()));
    // An empty bit string has no data pointer at all.
    if (size && length) std::memcpy(keyUsage, ASN1_STRING_get0_data(bits.get()), std::min(length, size));
    return TRUE;
}

} // extern "C"

namespace lz {

x509_st* CertificateX509(PCCERT_CONTEXT context) { return DataOf(context).Certificate(); }

const Sha1Digest& CertificateSha1(PCCERT_CONTEXT context) { return DataOf(context).Sha1(); }

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b)
{
    // Two null contexts are not the same certificate.
    return a && b && CertificateSha1(a) == CertificateSha1(b);
}

const std::u16string& CertificateSubjectText(PCCERT_CONTEXT context)
{
    return DataOf(context).Summary().subjectText;
}

const std::u16string& CertificateIssuerText(PCCERT_CONTEXT context)
{
    return DataOf(context).Summary().issuerText;
}

// Uses pCertInfo.data directly, since going through the view's get() would parse the certificate.
CRYPT_INTEGER_BLOB CertificateSerialNumber(PCCERT_CONTEXT context)
{
    return DataOf(context).SerialNumber();
}

} // namespace lz
