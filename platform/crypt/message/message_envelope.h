// Enveloped messages: bytes encrypted to the certificates of their recipients, and
// opened with the private key of one of them.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/store/certificate_store.h"

// Content-encryption algorithms by identifier (CBC mode).
inline constexpr char szOID_RSA_DES_EDE3_CBC[] = "1.2.840.113549.3.7";
inline constexpr char szOID_NIST_AES128_CBC[] = "2.16.840.1.101.3.4.1.2";
inline constexpr char szOID_NIST_AES192_CBC[] = "2.16.840.1.101.3.4.1.22";
inline constexpr char szOID_NIST_AES256_CBC[] = "2.16.840.1.101.3.4.1.42";

constexpr DWORD CRYPT_E_NO_DECRYPT_CERT = 0x8009200C;

// cbSize is sizeof the structure. No provider (0), no auxiliary information, flags
// 0 and inner content type 0 (data) are what is supported; the algorithm's
// parameters must be empty: a fresh initialisation vector is chosen.
struct CRYPT_ENCRYPT_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
    void* pvEncryptionAuxInfo;
    DWORD dwFlags;
    DWORD dwInnerContentType;
};
using PCRYPT_ENCRYPT_MESSAGE_PARA = CRYPT_ENCRYPT_MESSAGE_PARA*;

// The stores searched for a recipient's certificate with a key-provider link.
struct CRYPT_DECRYPT_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    DWORD cCertStore;
    HCERTSTORE* rghCertStore;
};
using PCRYPT_DECRYPT_MESSAGE_PARA = CRYPT_DECRYPT_MESSAGE_PARA*;

extern "C" {
// A DER PKCS#7 enveloped-data message of the bytes: one recipient info per
// certificate in the order given (issuer and serial number, the content key wrapped
// to the certificate's RSA key with PKCS#1 v1.5 padding), the content encrypted
// with a fresh key and initialisation vector. Two calls: a null output gives the
// exact size without encrypting; a smaller buffer FALSE, ERROR_MORE_DATA and the
// size. Failures: E_INVALIDARG (parameters), CRYPT_E_UNKNOWN_ALGO (an algorithm
// other than des-ede3-cbc and aes-128/192/256-cbc, or a recipient key that is not
// RSA), NTE_FAIL (no randomness), E_OUTOFMEMORY (a message past 2 GiB).
LZAPI BOOL CryptEncryptMessage(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD recipientCount,
                               const PCCERT_CONTEXT* recipients, const BYTE* toBeEncrypted, DWORD toBeEncryptedSize,
                               BYTE* encrypted, DWORD* encryptedSize);
// Opens a PKCS#7 or CMS enveloped-data message (DER or BER) with the first
// recipient whose certificate (by issuer and serial number or by subject key
// identifier) is in one of the stores with a key that opens; the provider unwraps
// the content key (RSA PKCS#1 v1.5 or OAEP); any CBC content cipher the message
// names. Two calls: a null output gives an upper bound (the encrypted content's
// size) without decrypting or opening a key (a recipient's certificate with a key
// link suffices); the second call reports the plaintext's size.
// Failures: E_INVALIDARG (parameters), CRYPT_E_ASN1_* (not a message),
// CRYPT_E_INVALID_MSG_TYPE (another kind of message), CRYPT_E_MSG_ERROR (no
// encrypted content), CRYPT_E_UNKNOWN_ALGO (a cipher or key transport it does not
// know), CRYPT_E_NO_DECRYPT_CERT (no recipient with a key here), the token's
// smart-card error when the recipient's key is on a token that cannot be reached
// or unlocked (IsTokenAccessFailure), and NTE_BAD_DATA for every failure of the
// decryption itself, whichever step it was. On failure
// nothing of the plaintext is left in the output. exchangeCertificate (may be null)
// receives a reference to the recipient's certificate.
LZAPI BOOL CryptDecryptMessage(const CRYPT_DECRYPT_MESSAGE_PARA* para, const BYTE* encryptedBlob,
                               DWORD encryptedBlobSize, BYTE* decrypted, DWORD* decryptedSize,
                               PCCERT_CONTEXT* exchangeCertificate);
}
