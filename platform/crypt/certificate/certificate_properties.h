// Properties of a certificate in a store: the link to its private key, its SHA-1
// hash, its friendly name and any other numbered value as bytes. They belong to the
// store's copy, so the store room reads and writes them (store/context_properties.cpp).
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"

#include <optional>
#include <string>
#include <vector>

constexpr DWORD CERT_KEY_PROV_HANDLE_PROP_ID = 1;
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;
// On the system's trust anchors that the machine's root store shows: where the
// anchor comes from, as UTF-16 text with its terminator. Such a copy is read-only, and
// the mark does not travel with copies. An id of the platform's own, below the range
// of callers' ids (0x8000 to 0xFFFF).
constexpr DWORD LZ_SYSTEM_ANCHOR_PROP_ID = 0x7E01;

// Set only in the store's memory, not written to where the store is kept.
constexpr DWORD CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG = 0x40000000;

// Key specs of a key pair in a container.
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;

struct CRYPT_KEY_PROV_PARAM {
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
};

// The key-provider link. CertGetCertificateContextProperty writes this structure at
// the start of the caller's buffer (which must be aligned as new[] aligns) and the
// texts and parameters after it, so the pointers stay inside that buffer.
struct CRYPT_KEY_PROV_INFO {
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    CRYPT_KEY_PROV_PARAM* rgProvParam;
    DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

extern "C" {
// Two calls: with data null *size receives the size; with a buffer smaller than the
// size FALSE, ERROR_MORE_DATA and the size in *size. FALSE and CRYPT_E_NOT_FOUND when
// the certificate has no such property. CERT_SHA1_HASH_PROP_ID is computed on demand.
// Other properties come back as the bytes they were set with.
LZAPI BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* size);
// data: a CRYPT_KEY_PROV_INFO for CERT_KEY_PROV_INFO_PROP_ID, a CRYPT_DATA_BLOB for
// every other id (the friendly name as UTF-16 with its terminator); null removes the
// property. A property set on a context of a persisted store is written there too
// (unless CERT_SET_PROPERTY_INHIBIT_PERSIST_FLAG); a store opened read-only refuses
// with ERROR_ACCESS_DENIED. The SHA-1 hash cannot be set to another value (E_INVALIDARG).
LZAPI BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags, const void* data);
// The ids of the properties set, one after another: 0 starts, 0 ends.
LZAPI DWORD CertEnumCertificateContextProperties(PCCERT_CONTEXT context, DWORD propId);
}

namespace lz {
// The key-provider link as owned values.
struct KeyProviderInfo {
    std::u16string containerName;
    std::u16string providerName;
    DWORD providerType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
    struct Param {
        DWORD id = 0;
        std::vector<BYTE> data;
        DWORD flags = 0;
    };
    std::vector<Param> params;
};
LZAPI std::optional<KeyProviderInfo> GetKeyProviderInfo(PCCERT_CONTEXT context);
// Sets the link (the last error tells why when it fails).
[[nodiscard]] LZAPI bool SetKeyProviderInfo(PCCERT_CONTEXT context, const KeyProviderInfo& info, DWORD flags = 0);
// The property's bytes, or none (CRYPT_E_NOT_FOUND).
LZAPI std::optional<std::vector<BYTE>> GetCertificateProperty(PCCERT_CONTEXT context, DWORD propId);
} // namespace lz
