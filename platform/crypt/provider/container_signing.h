// Signing bytes with a key pair of a provider's container, for the encoders that
// sign what they encode (CryptSignAndEncodeCertificate).
#pragma once

#include "platform/crypt/provider/provider.h"

#include <span>
#include <vector>

struct evp_md_st; // OpenSSL's EVP_MD

namespace lz::crypt {

// Whether the handle is an acquired provider's.
bool IsProviderHandle(HCRYPTPROV provider);

// The signature of data with the container's key pair of keySpec and the digest;
// empty with error set when the handle is gone (NTE_BAD_UID), the pair does not
// open, or the key does not sign (a token says why: no PIN, a wrong one, the card
// taken out; otherwise NTE_BAD_KEY).
std::vector<BYTE> SignWithContainerKey(HCRYPTPROV provider, DWORD keySpec, const evp_md_st* digest,
                                       std::span<const BYTE> data, DWORD& error);

} // namespace lz::crypt
