// Hashes made in a provider, and the raw signatures of a container's key pairs.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/blobs.h"
#include "platform/crypt/provider/provider.h"

constexpr ALG_ID CALG_MD5 = 0x00008003;
constexpr ALG_ID CALG_SHA1 = 0x00008004;
constexpr ALG_ID CALG_SHA = CALG_SHA1;
constexpr ALG_ID CALG_SHA_256 = 0x0000800C;
constexpr ALG_ID CALG_SHA_384 = 0x0000800D;
constexpr ALG_ID CALG_SHA_512 = 0x0000800E;

// CryptGetHashParam parameters.
constexpr DWORD HP_ALGID = 0x0001;
constexpr DWORD HP_HASHVAL = 0x0002;
constexpr DWORD HP_HASHSIZE = 0x0004;

// CryptSignHash / CryptVerifySignature flag: the bare digest, without DigestInfo.
constexpr DWORD CRYPT_NOHASHOID = 0x00000001;

extern "C" {
// hKey must be 0 and flags 0. Algorithms: CALG_MD5, CALG_SHA1, CALG_SHA_256,
// CALG_SHA_384, CALG_SHA_512; others NTE_BAD_ALGID.
LZAPI BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algId, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash);
// After the value was read or signed: NTE_BAD_HASH_STATE.
LZAPI BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags);
// HP_ALGID, HP_HASHSIZE (DWORDs), HP_HASHVAL (the digest; finishes the hash). Two calls.
LZAPI BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags);
// RSASSA-PKCS1-v1_5 over the DigestInfo of the hash with the container's key pair of
// the spec, least significant byte first. Two calls: a null signature gives the
// modulus size (and already fails with NTE_NO_KEY when the key pair is missing).
// description must be null or is ignored; flags 0 or CRYPT_NOHASHOID.
LZAPI BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags, BYTE* signature,
                          DWORD* signatureSize);
LZAPI BOOL CryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR description, DWORD flags, BYTE* signature,
                          DWORD* signatureSize);
// Checks a signature in the same byte order against the public key of key.
// Mismatch: NTE_BAD_SIGNATURE.
LZAPI BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureSize, HCRYPTKEY key,
                                 LPCWSTR description, DWORD flags);
LZAPI BOOL CryptDestroyHash(HCRYPTHASH hash);

// The hash (algId 0: SHA-1) of the DER SubjectPublicKeyInfo that info describes, the
// whole structure: algorithm identifier and key bits. provider may be 0. Two calls.
LZAPI BOOL CryptHashPublicKeyInfo(HCRYPTPROV provider, ALG_ID algId, DWORD flags, DWORD encodingType,
                                  const CERT_PUBLIC_KEY_INFO* info, BYTE* hash, DWORD* hashSize);
}
