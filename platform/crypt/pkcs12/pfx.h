// PKCS#12 (PFX) files: a store's certificates with their private keys under a
// password, and back into a store with the keys in new key containers.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/errors.h"

// PFXExportCertStoreEx flags.
constexpr DWORD REPORT_NO_PRIVATE_KEY = 0x0001;
constexpr DWORD REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY = 0x0002;
constexpr DWORD EXPORT_PRIVATE_KEYS = 0x0004;

// A wrong password is ERROR_INVALID_PASSWORD (86).

// PFXImportCertStore flags besides CRYPT_EXPORTABLE (1), CRYPT_USER_PROTECTED (2)
// and CRYPT_MACHINE_KEYSET (0x20).
constexpr DWORD CRYPT_USER_KEYSET = 0x00001000;

// What an import is willing to work through. Each key derivation (the MAC, an
// encrypted part, a shrouded key) may ask for at most kMaxPfxIterations, and all
// of them together for kMaxPfxWork; counts are read before any derivation starts.
constexpr long kMaxPfxIterations = 1'000'000;
constexpr long kMaxPfxWork = 4'000'000;
constexpr std::size_t kMaxPfxBags = 4096;
constexpr std::size_t kMaxPfxKeys = 64;

extern "C" {
// The certificates of the store as PKCS#12 bytes under the password (UTF-16; null
// is an absent password, which an import opens only as absent): certificates and
// keys encrypted with AES-256-CBC under PBKDF2 with HMAC-SHA-256, and a SHA-256
// MAC. With EXPORT_PRIVATE_KEYS each certificate's private key (through its
// key-provider link) goes with it. A certificate without one fails the call with
// REPORT_NO_PRIVATE_KEY (CRYPT_E_NOT_FOUND without a link, else the error of the
// missing container or key), else goes alone; a key that may not be exported
// fails it with REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY (NTE_BAD_KEY_STATE), else
// is left out. Two calls: pfx->pbData null gives the size in pfx->cbData; a
// smaller buffer FALSE, ERROR_MORE_DATA and the size. Bad arguments or flags:
// E_INVALIDARG.
LZAPI BOOL PFXExportCertStoreEx(HCERTSTORE store, CRYPT_DATA_BLOB* pfx, LPCWSTR password, void* reserved, DWORD flags);

// A new memory store with the file's certificates in file order. Each private key
// goes into a new key container of the current user (of the machine with
// CRYPT_MACHINE_KEYSET) as its exchange key pair, exportable only with
// CRYPT_EXPORTABLE, and every certificate of that key is linked to the container
// by its key-provider property. The password is taken in the form given: null
// and the empty text are different passwords. RSA keys become RSA pairs, P-256,
// P-384 and P-521 keys elliptic-curve pairs; a file with any other key (DSA, another
// curve) fails whole with NTE_BAD_ALGID. Reads modern files (PBES2 with
// PBKDF2, AES) and legacy ones (3DES, RC2 and RC4 with SHA-1). Failures, after
// which no container made by the call remains: ERROR_INVALID_PASSWORD (86);
// CRYPT_E_ASN1_EOD, CRYPT_E_ASN1_BADTAG or CRYPT_E_ASN1_CORRUPT for bytes that are
// no PKCS#12 file; CRYPT_E_ASN1_LARGE past the limits above; NTE_BAD_ALGID for an
// algorithm or key type that cannot be read or kept; E_INVALIDARG for bad
// arguments or flags; else the key provider's error.
LZAPI HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);

// TRUE when the password (in the form given) opens the file, whatever its keys are;
// nothing is imported. FALSE with ERROR_INVALID_PASSWORD for a wrong one, else with
// the errors of PFXImportCertStore's reading. flags must be 0.
LZAPI BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);

// TRUE when the bytes decode as a PKCS#12 file (nothing is decrypted).
LZAPI BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pfx);
}
