// PKCS#7 signed messages: signing with a certificate's key, and checking a detached
// signature with the signer found through a caller's lookup.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/message/object_codec.h"
#include "platform/crypt/store/certificate_store.h"

// Digest algorithms a signature may name.
inline constexpr char szOID_RSA_MD5[] = "1.2.840.113549.2.5";
inline constexpr char szOID_OIWSEC_sha1[] = "1.3.14.3.2.26";
inline constexpr char szOID_NIST_sha256[] = "2.16.840.1.101.3.4.2.1";
inline constexpr char szOID_NIST_sha384[] = "2.16.840.1.101.3.4.2.2";
inline constexpr char szOID_NIST_sha512[] = "2.16.840.1.101.3.4.2.3";

constexpr DWORD CRYPT_E_AUTH_ATTR_MISSING = 0x80091006;
constexpr DWORD CRYPT_E_HASH_VALUE = 0x80091007;
constexpr DWORD CRYPT_E_SIGNER_NOT_FOUND = 0x8009100E;
constexpr DWORD CRYPT_E_UNEXPECTED_MSG_TYPE = 0x8009200A;
constexpr DWORD CRYPT_E_NO_SIGNER = 0x8009200E;

// What to sign with. cbSize is sizeof(CRYPT_SIGN_MESSAGE_PARA). The signing
// certificate's key is reached through its key-provider link and must be the
// certificate's own. Revocation lists, attributes and flags are not supported here
// (their counts and dwFlags must be 0); dwInnerContentType 0 is plain data.
struct CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    const void** rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

// Finds the signer's certificate for a verification. signerId holds the signer's
// Issuer and SerialNumber as a certificate's CERT_INFO would; a signer named by its
// subject key identifier comes with an empty Issuer and the identifier as the
// SerialNumber, which CERT_FIND_SUBJECT_CERT understands (certificate_store.h). The store holds the message's certificates. The context returned
// (or null, with the last error saying why) is the verification's to free.
using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* getArg, DWORD certEncodingType, PCERT_INFO signerId,
                                                            HCERTSTORE messageCertStore);

// cbSize is sizeof(CRYPT_VERIFY_MESSAGE_PARA). Without a lookup the signer is the
// message store's certificate that CERT_FIND_SUBJECT_CERT finds.
struct CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
};
using PCRYPT_VERIFY_MESSAGE_PARA = CRYPT_VERIFY_MESSAGE_PARA*;

extern "C" {
// A DER PKCS#7 signedData over the parts (one part when attached), carrying the
// listed certificates in order and one signer identified by issuer and serial
// number, without authenticated attributes. Two calls: a null blob gives the size
// without signing or reading the content; a smaller buffer FALSE, ERROR_MORE_DATA
// and the size. The private-key operation happens only when the blob is written.
// Failures: E_INVALIDARG, CRYPT_E_UNKNOWN_ALGO (a digest other than MD5, SHA-1,
// SHA-256, SHA-384, SHA-512), and those of CryptAcquireCertificatePrivateKey and the
// provider's signing (CRYPT_E_NO_KEY_PROPERTY, NTE_BAD_KEYSET, NTE_NO_KEY,
// NTE_BAD_PUBLIC_KEY, ...).
LZAPI BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA signPara, BOOL detachedSignature, DWORD toBeSignedCount,
                            const BYTE* const* toBeSigned, const DWORD* toBeSignedSizes, BYTE* signedBlob,
                            DWORD* signedBlobSize);

// Checks signer signerIndex of a signed message over the content parts, whatever
// content the message itself holds. With authenticated attributes their content type
// must be the message's and their message digest the content's. signerCert
// (optional) receives the signer's certificate on success. Failures: the decoding
// errors of CryptMsgUpdate, CRYPT_E_UNEXPECTED_MSG_TYPE (not signed data),
// CRYPT_E_NO_SIGNER (no such signer), the lookup's error (CRYPT_E_NOT_FOUND when the
// message does not carry the signer), CRYPT_E_UNKNOWN_ALGO (a digest or key the
// platform cannot check), CRYPT_E_AUTH_ATTR_MISSING, CRYPT_E_HASH_VALUE (the
// content's digest differs), NTE_BAD_SIGNATURE.
LZAPI BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA verifyPara, DWORD signerIndex,
                                               const BYTE* detachedSignBlob, DWORD detachedSignSize,
                                               DWORD toBeSignedCount, const BYTE* const* toBeSigned,
                                               const DWORD* toBeSignedSizes, PCCERT_CONTEXT* signerCert);
}
