// Decryption with a container's RSA key pair: the key a message's sender wrapped
// for the pair is unwrapped inside the provider, and only that key comes out.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/provider/provider.h"

#include <span>
#include <vector>

#include <openssl/evp.h>

// CryptDecrypt flag: OAEP padding with SHA-1, no label.
constexpr DWORD CRYPT_OAEP = 0x00000040;

extern "C" {
// Decrypts, in place, a ciphertext least significant byte first of exactly the
// modulus size with the key pair behind key (hash 0, final TRUE; flags 0 for
// PKCS#1 v1.5 padding or CRYPT_OAEP); *dataSize is the ciphertext's size on the way
// in and the plaintext's on the way out. Unknown key: NTE_BAD_KEY; a hash, a final
// FALSE: NTE_BAD_HASH, NTE_BAD_FLAGS; other flags: NTE_BAD_FLAGS; a wrong size or
// a padding that does not check: NTE_BAD_DATA; a key pair that is not RSA:
// NTE_BAD_ALGID; a token key that cannot be used
// (no PIN, a wrong one, the card taken out): the token's smart-card error.
LZAPI BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataSize);
}

namespace lz {
// The padding a message names for a wrapped key. OAEP digests default to SHA-1.
struct KeyTransportPadding {
    bool oaep = false;
    const EVP_MD* digest = nullptr;
    const EVP_MD* maskDigest = nullptr;
    std::span<const BYTE> label;
};
// The wrapped key (most significant byte first, as messages carry it) unwrapped with
// the key pair behind key, on its token when it is on one. False with NTE_BAD_KEY
// for an unknown handle, NTE_BAD_ALGID for a key pair that is not RSA, NTE_BAD_DATA
// for every failure of the decryption itself, and the token's error when a token key cannot be used (IsTokenAccessFailure).
[[nodiscard]] LZAPI bool UnwrapKey(HCRYPTKEY key, std::span<const BYTE> wrapped, const KeyTransportPadding& padding,
                                   std::vector<BYTE>& unwrapped);
} // namespace lz
