// From a certificate to its private key, through the key-provider link it carries.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/provider.h"

#include <optional>

// CryptAcquireCertificatePrivateKey flags.
constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
constexpr DWORD CRYPT_ACQUIRE_USE_PROV_INFO_FLAG = 0x00000002;
constexpr DWORD CRYPT_ACQUIRE_COMPARE_KEY_FLAG = 0x00000004;
constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;

extern "C" {
// Opens the container that the certificate's CERT_KEY_PROV_INFO_PROP_ID names (the
// machine's when the link's flags hold CRYPT_MACHINE_KEYSET). No link:
// CRYPT_E_NO_KEY_PROPERTY; container gone: NTE_BAD_KEYSET; no key pair of the
// link's spec: NTE_NO_KEY; with CRYPT_ACQUIRE_COMPARE_KEY_FLAG, a key pair that is
// not the certificate's: NTE_BAD_PUBLIC_KEY. *callerFree is always TRUE: the caller
// releases the handle.
LZAPI BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* reserved,
                                             HCRYPTPROV* provider, DWORD* keySpec, BOOL* callerFree);
}

namespace lz {
// A certificate's private key for the platform's own signing, decryption and export.
struct CertificateKey {
    crypt::EvpPkeyPtr key;
    DWORD keySpec = 0;
    bool exportable = false;
};
// The key of the certificate's link, checked against the certificate's public key;
// none with the last error of CryptAcquireCertificatePrivateKey.
LZAPI std::optional<CertificateKey> CertificatePrivateKey(PCCERT_CONTEXT certificate);
// Puts an existing key pair (a PKCS#12 import, say) into the container as the pair
// of the spec, replacing one there: an RSA key as CryptGenKey would have made it, or
// an elliptic-curve key of P-256, P-384 or P-521 as a pair of its own kind. FALSE
// with NTE_BAD_ALGID for another curve, NTE_BAD_KEY for a key of another kind or no
// private key, else as CryptGenKey.
[[nodiscard]] LZAPI bool StoreKeyPair(HCRYPTPROV provider, DWORD keySpec, EVP_PKEY* key, bool exportable);
// Whether the key is an elliptic-curve key of a curve the provider keeps.
LZAPI bool IsStorableCurve(EVP_PKEY* key);
// The key pair behind a key handle (a new reference), with its exportable flag;
// null and NTE_BAD_KEY for an unknown handle.
LZAPI crypt::EvpPkeyPtr KeyPairOf(HCRYPTKEY key, bool* exportable = nullptr);
} // namespace lz
