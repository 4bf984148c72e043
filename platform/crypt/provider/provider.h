// Key providers of numbered types, and handles on the key containers they hold.
// Every provider here is the same software implementation under several names; the
// containers belong to the user (or the machine), not to a provider, so any of the
// names opens the same container.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/provider/provider_errors.h"

#include <string>
#include <vector>

using ALG_ID = unsigned int;
using HCRYPTKEY = std::uintptr_t;
using HCRYPTHASH = std::uintptr_t;

constexpr DWORD PROV_RSA_FULL = 1;
constexpr DWORD PROV_RSA_AES = 24;

// The names page scripts ask for, and our own.
inline constexpr char16_t MS_DEF_PROV_W[] = u"Microsoft Base Cryptographic Provider v1.0";
inline constexpr char16_t MS_STRONG_PROV_W[] = u"Microsoft Strong Cryptographic Provider";
inline constexpr char16_t MS_ENHANCED_PROV_W[] = u"Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr char16_t MS_ENH_RSA_AES_PROV_W[] = u"Microsoft Enhanced RSA and AES Cryptographic Provider";
inline constexpr char16_t LZ_SOFTWARE_PROV_W[] = u"LumenaZem Software Provider";
// Keys on hardware tokens; listed after the others and never a type's default.
inline constexpr char16_t LZ_TOKEN_PROV_W[] = u"LumenaZem Token Provider";

// CryptAcquireContext flags.
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x00000008;
constexpr DWORD CRYPT_DELETEKEYSET = 0x00000010;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x00000020;
constexpr DWORD CRYPT_SILENT = 0x00000040;

// CryptGetDefaultProvider flags.
constexpr DWORD CRYPT_MACHINE_DEFAULT = 0x00000001;
constexpr DWORD CRYPT_USER_DEFAULT = 0x00000002;

// CryptGetProvParam parameters and flags.
constexpr DWORD PP_ENUMALGS = 1;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD PP_IMPTYPE = 3;
constexpr DWORD PP_NAME = 4;
constexpr DWORD PP_VERSION = 5;
constexpr DWORD PP_CONTAINER = 6;
constexpr DWORD PP_PROVTYPE = 16;
constexpr DWORD PP_KEYSET_TYPE = 27;
constexpr DWORD PP_UNIQUE_CONTAINER = 36;
constexpr DWORD CRYPT_FIRST = 1;
constexpr DWORD CRYPT_NEXT = 2;
constexpr DWORD CRYPT_IMPL_HARDWARE = 1;
constexpr DWORD CRYPT_IMPL_SOFTWARE = 2;

extern "C" {
// The index-th provider in a stable order: its type and its name with terminator.
// *nameSize is in bytes. Two calls: a null name gives the size; a smaller buffer
// FALSE, ERROR_MORE_DATA and the size. Past the last: FALSE, ERROR_NO_MORE_ITEMS.
LZAPI BOOL CryptEnumProvidersW(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, LPWSTR name,
                               DWORD* nameSize);
LZAPI BOOL CryptEnumProvidersA(DWORD index, DWORD* reserved, DWORD flags, DWORD* providerType, LPSTR name,
                               DWORD* nameSize);
// The default provider of a type (for the user and the machine alike). Unknown
// type: NTE_PROV_TYPE_NOT_DEF.
LZAPI BOOL CryptGetDefaultProviderW(DWORD providerType, DWORD* reserved, DWORD flags, LPWSTR name, DWORD* nameSize);
LZAPI BOOL CryptGetDefaultProviderA(DWORD providerType, DWORD* reserved, DWORD flags, LPSTR name, DWORD* nameSize);

// Opens (flags 0), creates (CRYPT_NEWKEYSET) or deletes (CRYPT_DELETEKEYSET; *provider
// becomes 0) a container of the current user, or of the machine with
// CRYPT_MACHINE_KEYSET; CRYPT_VERIFYCONTEXT gives a handle without a container whose
// keys live only in memory. A null or empty container name is the user's default
// container; a null or empty provider name the type's default provider.
// Failures: NTE_BAD_KEYSET (no such container), NTE_EXISTS, NTE_KEYSET_NOT_DEF (no
// provider of that name and type), NTE_BAD_PROV_TYPE (type 0),
// NTE_PROV_TYPE_NOT_DEF (no provider of the type), NTE_BAD_FLAGS, NTE_PERM (the key
// folder cannot be written), NTE_KEYSET_ENTRY_BAD (a damaged container file),
// NTE_BAD_KEYSET_PARAM (a container name with an unpaired surrogate, which no file
// could tell apart from other such names).
LZAPI BOOL CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                                DWORD flags);
// The same with names in the ANSI code page.
LZAPI BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName, DWORD providerType,
                                DWORD flags);
// Another reference to the handle (reserved null, flags 0).
LZAPI BOOL CryptContextAddRef(HCRYPTPROV provider, DWORD* reserved, DWORD flags);
// Gives up one reference; keys and hashes made from the handle stay usable.
// Unknown handle: NTE_BAD_UID.
LZAPI BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
// PP_NAME, PP_CONTAINER (narrow texts, terminator counted), PP_UNIQUE_CONTAINER (the
// container's file name without extension), PP_PROVTYPE, PP_IMPTYPE, PP_VERSION,
// PP_KEYSET_TYPE (DWORDs), PP_ENUMCONTAINERS (container names one per call, in name
// order, restarted by CRYPT_FIRST; ERROR_NO_MORE_ITEMS after the last). Two calls
// as above. Unknown parameter: NTE_BAD_TYPE.
LZAPI BOOL CryptGetProvParam(HCRYPTPROV provider, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags);
}

namespace lz {
struct ProviderEntry {
    std::u16string name;
    DWORD type = 0;
};
// Every provider in enumeration order.
LZAPI const std::vector<ProviderEntry>& ProviderTable();
} // namespace lz
