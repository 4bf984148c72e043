// Encoding and decoding the structures of certificates and requests, and signing a
// to-be-signed structure into its signed DER.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/provider/provider.h"

#include <cstdint>

// Structure types: small numbers in the place of a name.
#define LZ_STRUCT_TYPE(n) (reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(n)))
#define X509_CERT LZ_STRUCT_TYPE(1)
#define X509_CERT_TO_BE_SIGNED LZ_STRUCT_TYPE(2)
#define X509_CERT_REQUEST_TO_BE_SIGNED LZ_STRUCT_TYPE(4)
#define X509_PUBLIC_KEY_INFO LZ_STRUCT_TYPE(8)

// Accepted and without effect: decoded structures always own copies of their bytes.
constexpr DWORD CRYPT_DECODE_NOCOPY_FLAG = 0x1;

constexpr DWORD CERT_REQUEST_V1 = 0;

// Signature algorithms by identifier.
inline constexpr char szOID_RSA_RSA[] = "1.2.840.113549.1.1.1";
inline constexpr char szOID_RSA_MD5RSA[] = "1.2.840.113549.1.1.4";
inline constexpr char szOID_RSA_SHA1RSA[] = "1.2.840.113549.1.1.5";
inline constexpr char szOID_RSA_SHA256RSA[] = "1.2.840.113549.1.1.11";
inline constexpr char szOID_RSA_SHA384RSA[] = "1.2.840.113549.1.1.12";
inline constexpr char szOID_RSA_SHA512RSA[] = "1.2.840.113549.1.1.13";

// X509_CERT: any signed structure (certificate, request, list). ToBeSigned holds the
// DER of the signed part; Signature the signature's bits in encoded order.
struct CERT_SIGNED_CONTENT_INFO {
    CRYPT_DER_BLOB ToBeSigned;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CRYPT_BIT_BLOB Signature;
};
using PCERT_SIGNED_CONTENT_INFO = CERT_SIGNED_CONTENT_INFO*;

// One attribute: its identifier and the DER of each value.
using CRYPT_ATTR_BLOB = CRYPT_DATA_BLOB;
struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    CRYPT_ATTR_BLOB* rgValue;
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

// X509_CERT_REQUEST_TO_BE_SIGNED: the request information of a PKCS#10 request.
// Subject holds the name's DER, kept byte for byte.
struct CERT_REQUEST_INFO {
    DWORD dwVersion;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    DWORD cAttribute;
    CRYPT_ATTRIBUTE* rgAttribute;
};
using PCERT_REQUEST_INFO = CERT_REQUEST_INFO*;

extern "C" {
// Decodes X509_CERT, X509_CERT_REQUEST_TO_BE_SIGNED or X509_PUBLIC_KEY_INFO into the
// structure at the start of info, with what it points at behind it (the buffer
// aligned as new[] aligns). Two calls. Not that structure: CRYPT_E_ASN1_BADTAG,
// CRYPT_E_ASN1_EOD (ends early) or CRYPT_E_ASN1_CORRUPT; other types:
// ERROR_FILE_NOT_FOUND, as the platform reports a type it has no decoder for.
LZAPI BOOL CryptDecodeObject(DWORD encodingType, LPCSTR structType, const BYTE* encoded, DWORD encodedSize, DWORD flags,
                             void* info, DWORD* infoSize);
// Encodes X509_CERT_REQUEST_TO_BE_SIGNED, X509_PUBLIC_KEY_INFO or X509_CERT
// (CERT_SIGNED_CONTENT_INFO) into DER. Two calls.
LZAPI BOOL CryptEncodeObject(DWORD encodingType, LPCSTR structType, const void* info, BYTE* encoded,
                             DWORD* encodedSize);
// Encodes the request information (X509_CERT_REQUEST_TO_BE_SIGNED; other types
// ERROR_FILE_NOT_FOUND), signs it with the container's key pair of the spec under the
// algorithm (md5, sha1, sha256, sha384 or sha512 with RSA; others NTE_BAD_ALGID) and
// gives the signed DER. Two calls; the size call signs too, so both calls see the
// same length (PKCS#1 v1.5 signatures are deterministic).
LZAPI BOOL CryptSignAndEncodeCertificate(HCRYPTPROV provider, DWORD keySpec, DWORD encodingType, LPCSTR structType,
                                         const void* info, const CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm,
                                         const void* hashAuxInfo, BYTE* encoded, DWORD* encodedSize);
}
