// Byte blobs and the small structures that certificates, keys and messages share.
#pragma once

#include "platform/base/types.h"

#include <cstdint>
#include <span>

// Encoding types; callers always pass X509_ASN_ENCODING | PKCS_7_ASN_ENCODING.
constexpr DWORD X509_ASN_ENCODING = 0x00000001;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// Handles of key providers (kept as integers, as the platform does).
using HCRYPTPROV = std::uintptr_t;
using HCRYPTPROV_LEGACY = std::uintptr_t;

// A view of bytes. In structures handed out by the platform the bytes belong to the
// object the structure came from and live as long as it does.
struct CRYPT_DATA_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPT_DATA_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_DATA_BLOB;
using CRYPT_HASH_BLOB = CRYPT_DATA_BLOB;
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;
using CRYPT_DER_BLOB = CRYPT_DATA_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;

struct CRYPT_BIT_BLOB {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
};

// An algorithm: its dotted object identifier and its DER-encoded parameters
// (empty when the encoding has none).
struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
};

// SubjectPublicKeyInfo: the key's algorithm and the contents of its BIT STRING.
struct CERT_PUBLIC_KEY_INFO {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

// One certificate extension; Value holds the DER of the extension's value.
struct CERT_EXTENSION {
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

namespace lz {
inline std::span<const BYTE> AsBytes(const CRYPT_DATA_BLOB& blob)
{
    return blob.cbData == 0 ? std::span<const BYTE>{} : std::span<const BYTE>(blob.pbData, blob.cbData);
}
inline CRYPT_DATA_BLOB AsBlob(std::span<const BYTE> bytes)
{
    return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}
} // namespace lz
