// The key pairs of a container: at most one exchange and one signature RSA key pair,
// each stored with its exportable flag and optionally a certificate.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/provider/provider.h"

#include <optional>
#include <string>
#include <vector>

// Algorithm identifiers of key pairs.
constexpr ALG_ID CALG_RSA_SIGN = 0x00002400;
constexpr ALG_ID CALG_RSA_KEYX = 0x0000A400;
// Elliptic-curve pairs (P-256, P-384, P-521), which only PKCS#12 imports bring: the
// exchange pair reads as CALG_ECDH, the signature pair as CALG_ECDSA. They sign and
// export through the platform's own code, never through PKCS#1 or key transport.
constexpr ALG_ID CALG_ECDSA = 0x00002203;
constexpr ALG_ID CALG_ECDH = 0x0000AA05;

// CryptGenKey flags; the key length in bits stands in the upper 16 bits.
constexpr DWORD CRYPT_EXPORTABLE = 0x00000001;
constexpr DWORD CRYPT_USER_PROTECTED = 0x00000002;
constexpr DWORD CRYPT_ARCHIVABLE = 0x00004000;
constexpr DWORD RSA_DEFAULT_KEY_BITS = 2048;
constexpr DWORD RSA_MIN_KEY_BITS = 512;
constexpr DWORD RSA_MAX_KEY_BITS = 16384;

// Key parameters.
constexpr DWORD KP_PERMISSIONS = 6;
constexpr DWORD KP_ALGID = 7;
constexpr DWORD KP_BLOCKLEN = 8;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD KP_CERTIFICATE = 26;

// KP_PERMISSIONS bits.
constexpr DWORD CRYPT_ENCRYPT = 0x0001;
constexpr DWORD CRYPT_DECRYPT = 0x0002;
constexpr DWORD CRYPT_EXPORT = 0x0004;
constexpr DWORD CRYPT_READ = 0x0008;
constexpr DWORD CRYPT_WRITE = 0x0010;
constexpr DWORD CRYPT_MAC = 0x0020;

// Key blobs of CryptExportKey.
constexpr DWORD PUBLICKEYBLOB = 0x6;

extern "C" {
// A new key pair in the container: algId AT_KEYEXCHANGE/CALG_RSA_KEYX or
// AT_SIGNATURE/CALG_RSA_SIGN (else NTE_BAD_ALGID); flags: the bit length in the upper
// 16 bits (0: RSA_DEFAULT_KEY_BITS; outside the limits or not a multiple of 8:
// NTE_BAD_FLAGS) and CRYPT_EXPORTABLE, CRYPT_USER_PROTECTED, CRYPT_ARCHIVABLE below.
// A pair of the same kind already there is replaced, certificate and all. key may
// be null when the caller wants no handle.
LZAPI BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algId, DWORD flags, HCRYPTKEY* key);
// The container's key pair of the spec; NTE_NO_KEY when it has none, NTE_BAD_KEYSET
// when the container has gone since the handle was opened.
LZAPI BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key);
LZAPI BOOL CryptDestroyKey(HCRYPTKEY key);
// KP_CERTIFICATE: stores the certificate's DER with the key pair (data is the DER,
// its length read from the DER itself); not a certificate: NTE_BAD_DATA; a
// certificate of another public key: NTE_BAD_PUBLIC_KEY. Other parameters: NTE_BAD_TYPE.
LZAPI BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD flags);
// KP_ALGID, KP_KEYLEN, KP_BLOCKLEN, KP_PERMISSIONS (DWORDs), KP_CERTIFICATE (DER;
// NTE_NOT_FOUND when none is stored). Two calls as for every variable size.
LZAPI BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags);
// PUBLICKEYBLOB of a key pair (exchangeKey must be 0).
LZAPI BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags, BYTE* data,
                          DWORD* dataSize);
// The public key of the container's key pair of the spec as a CERT_PUBLIC_KEY_INFO
// written at the start of info, with what it points at behind it in the same buffer
// (aligned as new[] aligns). Two calls.
LZAPI BOOL CryptExportPublicKeyInfo(HCRYPTPROV provider, DWORD keySpec, DWORD encodingType, CERT_PUBLIC_KEY_INFO* info,
                                    DWORD* infoSize);
}

namespace lz {
// The DER SubjectPublicKeyInfo that a CERT_PUBLIC_KEY_INFO describes; empty when it
// describes none (unknown identifier, damaged parameters).
LZAPI std::vector<BYTE> EncodePublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info);

// What lzkey shows of a container, read without opening its private keys.
struct KeyPairSummary {
    DWORD keySpec = 0;
    DWORD bits = 0;
    bool ellipticCurve = false; // else RSA
    bool exportable = false;
    bool hasCertificate = false;
};
struct KeyContainerSummary {
    std::u16string name;
    std::string uniqueName;
    std::vector<KeyPairSummary> keyPairs; // exchange first
};
// The containers of the user (or the machine) in name order; damaged files are
// left out. Empty when there are none.
LZAPI std::vector<KeyContainerSummary> KeyContainerSummaries(bool machine);
// Where the containers are kept.
LZAPI std::string KeyContainerFolderPath(bool machine);
} // namespace lz
