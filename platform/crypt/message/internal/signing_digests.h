// The digests a signed message may use, by object identifier, with the provider's
// algorithm and OpenSSL's digest for each.
#pragma once

#include "platform/crypt/message/message_signing.h"
#include "platform/crypt/provider/hash.h"

#include <cstring>
#include <iterator>

#include <openssl/evp.h>
#include <openssl/objects.h>

namespace lz::crypt {

// Holds the five accepted digests in one constant table that ties dotted identifier, provider
// algorithm and OpenSSL number together; both lookups scan its rows and return a pointer into the
// table, or null for a digest it does not list.
struct SigningDigest {
    const char* oid;
    ALG_ID algId;
    int nid;
    // OpenSSL owns the digest returned, so the caller does not free it.
    const EVP_MD* Md() const { return EVP_get_digestbynid(nid); }
};

inline constexpr SigningDigest kSigningDigests[] = {
    {szOID_RSA_MD5, CALG_MD5, NID_md5},          {szOID_OIWSEC_sha1, CALG_SHA1, NID_sha1},
    {szOID_NIST_sha256, CALG_SHA_256, NID_sha256}, {szOID_NIST_sha384, CALG_SHA_384, NID_sha384},
    {szOID_NIST_sha512, CALG_SHA_512, NID_sha512},
};

// oid must not be null, since strcmp reads it.
inline const SigningDigest* SigningDigestByOid(const char* oid)
{
    for (const SigningDigest& digest : kSigningDigests)
        if (std::strcmp(digest.oid, oid) == 0) return &digest;
    return nullptr;
}

inline const SigningDigest* SigningDigestByNid(int nid)
{
    for (const SigningDigest& digest : kSigningDigests)
        if (digest.nid == nid) return &digest;
    return nullptr;
}

} // namespace lz::crypt
