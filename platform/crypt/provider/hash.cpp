// Hashes in a provider context, raw signatures with a container's key pairs, and the
// hash of public key information.
#include "platform/crypt/provider/hash.h"

#include "platform/crypt/provider/token/token_provider.h"

#include "platform/crypt/errors.h"
#include "platform/crypt/asn1/object_codec_layout.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/crypt/provider/key_container.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using namespace lz::crypt;

namespace {

using PkeyContextPtr = EvpPkeyContextPtr;

// Implements hash handles, RSA signatures made and checked with them, and a one-step hash of
// public key information. Data goes into a hash's running OpenSSL context until Finish computes
// the value; from then on the value is reused and further data is refused. Signing and verifying
// share Finish and SignatureContext and reverse the signature's bytes, as OpenSSL puts the most
// significant byte first. Each object's mutex guards the context and the value, so that threads
// can share a handle. CryptHashPublicKeyInfo uses neither handle nor session.
const EVP_MD* DigestOf(ALG_ID algId)
{
    switch (algId) {
    case CALG_MD5:
        return EVP_md5();
    case CALG_SHA1:
        return EVP_sha1();
    case CALG_SHA_256:
        return EVP_sha256();
    case CALG_SHA_384:
        return EVP_sha384();
    case CALG_SHA_512:
        return EVP_sha512();
    default:
        return nullptr;
    }
}

// The digest, computed once; no data may follow.
const std::vector<BYTE>* Finish(HashObject& hash)
{
    // An OpenSSL context can be finalized only once, hence the stored value. The callers hold
    // hash.mutex, since this changes the object.
    if (!hash.value) {
        std::vector<BYTE> value(static_cast<std::size_t>(EVP_MD_get_size(hash.digest)));
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(hash.context.get(), value.data(), &size) != 1) return nullptr;
        value.resize(size);
        hash.value = std::move(value);
    }
    // Points into the object, so it is good only as long as the caller holds the hash.
    return &*hash.value;
}

// An RSA context for PKCS#1 v1.5 with the DigestInfo of the hash's algorithm
// (none with CRYPT_NOHASHOID).
PkeyContextPtr SignatureContext(EVP_PKEY* key, const HashObject& hash, DWORD flags, bool verify)
{
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context) return nullptr;
    if ((verify ? EVP_PKEY_verify_init(context.get()) : EVP_PKEY_sign_init(context.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1)
        return nullptr;
    // With the digest set, OpenSSL wraps the hash in a DigestInfo before padding, so 32 bytes of
    // SHA-256 become 51. Without it the bare hash bytes are padded.
    if (!(flags & CRYPT_NOHASHOID) && EVP_PKEY_CTX_set_signature_md(context.get(), hash.digest) != 1) return nullptr;
    return context;
}

// Shared by the wide and the narrow entry point, which both drop the description argument. A call
// without a buffer reports the size and leaves the hash open; a call with a large enough buffer
// finishes the hash and signs it.
BOOL SignHash(HCRYPTHASH handle, DWORD keySpec, DWORD flags, BYTE* signature, DWORD* signatureSize)
{
    const std::shared_ptr<HashObject> hash = Hashes().Find(handle);
    if (!hash) return Failed<BOOL>(NTE_BAD_HASH, FALSE);
    if (!signatureSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    if (flags & ~CRYPT_NOHASHOID) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
    DWORD error = 0;
    // The pair comes from the session the hash was created in, not from a handle the caller
    // passes.
    const std::optional<KeyPair> pair = LoadKeyPair(*hash->session, keySpec, error);
    if (!pair) return Failed<BOOL>(error, FALSE);
    // These signatures are PKCS#1: an elliptic-curve key makes none.
    if (EVP_PKEY_get_base_id(pair->key.get()) != EVP_PKEY_RSA) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    const auto size = static_cast<DWORD>(EVP_PKEY_get_size(pair->key.get()));
    // signatureSize is both input and output, so the caller's capacity is saved before the needed
    // size overwrites it.
    const DWORD offered = *signatureSize;
    *signatureSize = size;
    if (!signature) return TRUE;
    // The needed size is already stored, so the caller can retry with a larger buffer; the hash is
    // not finished yet.
    if (offered < size) return Failed<BOOL>(ERROR_MORE_DATA, FALSE);

    // Locked from here on because Finish may close the hash.
    std::lock_guard guard(hash->mutex);
    const std::vector<BYTE>* digest = Finish(*hash);
    PkeyContextPtr context = SignatureContext(pair->key.get(), *hash, flags, false);
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    std::size_t length = size;
    if (!digest || !context || EVP_PKEY_sign(context.get(), signature, &length, digest->data(), digest->size()) != 1) {
        ERR_clear_error();
        // A token says why: no PIN, a wrong one, the card taken out.
        return Failed<BOOL>(token::TakeTokenFailure(NTE_BAD_KEY), FALSE);
    }
    // The platform gives the value least significant byte first.
    std::reverse(signature, signature + length);
    *signatureSize = static_cast<DWORD>(length);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

namespace lz::crypt {

// The table is built on first use, and C++ makes that initialization safe between threads.
HandleTable<HashObject>& Hashes()
{
    static HandleTable<HashObject> table;
    return table;
}

} // namespace lz::crypt

extern "C" {

// Makes a hash object and hands out its handle only when the context is ready. Once the output
// pointer is known to be valid it is zeroed, so a failure after that leaves 0 there and not a
// stale handle.
BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algId, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!hash) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        *hash = 0;
        std::shared_ptr<ProviderSession> session = Providers().Find(provider);
        if (!session) return Failed<BOOL>(NTE_BAD_UID, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        const EVP_MD* digest = DigestOf(algId);
        if (!digest) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
        if (key) return Failed<BOOL>(NTE_BAD_KEY, FALSE); // none of these hashes takes a key
        auto object = std::make_shared<HashObject>();
        // The hash shares ownership of the session, so it can still load the key pair for signing
        // after the provider's handle is released.
        object->session = std::move(session);
        object->algId = algId;
        object->digest = digest;
        object->context.reset(EVP_MD_CTX_new());
        if (!object->context || EVP_DigestInit_ex(object->context.get(), digest, nullptr) != 1)
            return Failed<BOOL>(NTE_NO_MEMORY, FALSE);
        *hash = Hashes().Add(std::move(object));
        return TRUE;
    });
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // The shared pointer keeps the object alive through this call even if another thread
        // destroys the handle meanwhile.
        const std::shared_ptr<HashObject> object = Hashes().Find(hash);
        if (!object) return Failed<BOOL>(NTE_BAD_HASH, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        // No data with size 0 is accepted and changes nothing.
        if (size && !data) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        std::lock_guard guard(object->mutex);
        // A value is present once the hash was read, signed or verified against; the context is
        // finalized then and cannot take more.
        if (object->value) return Failed<BOOL>(NTE_BAD_HASH_STATE, FALSE);
        if (size && EVP_DigestUpdate(object->context.get(), data, size) != 1) return Failed<BOOL>(NTE_FAIL, FALSE);
        return TRUE;
    });
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* dataSize, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::shared_ptr<HashObject> object = Hashes().Find(hash);
        if (!object) return Failed<BOOL>(NTE_BAD_HASH, FALSE);
        if (!dataSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        switch (param) {
        case HP_ALGID:
            return HandOutNumber(object->algId, data, dataSize);
        case HP_HASHSIZE:
            // Known from the algorithm alone, so the hash stays open.
            return HandOutNumber(static_cast<DWORD>(EVP_MD_get_size(object->digest)), data, dataSize);
        case HP_HASHVAL: {
            // Asking for the size alone leaves the hash open.
            if (!data)
                return HandOut(nullptr, static_cast<std::size_t>(EVP_MD_get_size(object->digest)), data, dataSize);
            std::lock_guard guard(object->mutex);
            // Finishing comes before the buffer is looked at. Whatever HandOut makes of it, the
            // hash is closed to more data, and a repeated call gets the stored value.
            const std::vector<BYTE>* value = Finish(*object);
            if (!value) return Failed<BOOL>(NTE_FAIL, FALSE);
            return HandOut(value->data(), value->size(), data, dataSize);
        }
        default:
            return Failed<BOOL>(NTE_BAD_TYPE, FALSE);
        }
    });
}

BOOL CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR, DWORD flags, BYTE* signature, DWORD* signatureSize)
{
    return Guarded<BOOL>(FALSE, [&] { return SignHash(hash, keySpec, flags, signature, signatureSize); });
}

BOOL CryptSignHashA(HCRYPTHASH hash, DWORD keySpec, LPCSTR, DWORD flags, BYTE* signature, DWORD* signatureSize)
{
    return Guarded<BOOL>(FALSE, [&] { return SignHash(hash, keySpec, flags, signature, signatureSize); });
}

// Takes the public key from a key handle, not from the session's container. As with signing, only
// RSA keys are accepted, and CRYPT_NOHASHOID must match the choice made when signing.
BOOL CryptVerifySignatureW(HCRYPTHASH hash, const BYTE* signature, DWORD signatureSize, HCRYPTKEY key, LPCWSTR,
                           DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::shared_ptr<HashObject> object = Hashes().Find(hash);
        if (!object) return Failed<BOOL>(NTE_BAD_HASH, FALSE);
        const std::shared_ptr<KeyObject> keyObject = Keys().Find(key);
        if (!keyObject) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        if (!signature) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        if (flags & ~CRYPT_NOHASHOID) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        if (EVP_PKEY_get_base_id(keyObject->pair.key.get()) != EVP_PKEY_RSA) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
        // The caller's bytes are const, so a copy is reversed: 01 02 03 becomes 03 02 01.
        std::vector<BYTE> bigEndian(signature, signature + signatureSize);
        std::reverse(bigEndian.begin(), bigEndian.end());
        std::lock_guard guard(object->mutex);
        const std::vector<BYTE>* digest = Finish(*object);
        PkeyContextPtr context = SignatureContext(keyObject->pair.key.get(), *object, flags, true);
        // EVP_PKEY_verify returns 0 for a mismatch and may return a negative value on an error, so
        // only 1 counts as valid.
        const bool valid =
            digest && context &&
            EVP_PKEY_verify(context.get(), bigEndian.data(), bigEndian.size(), digest->data(), digest->size()) == 1;
        // A mismatch also leaves entries in the error queue, so it is cleared on both outcomes.
        ERR_clear_error();
        if (!valid) return Failed<BOOL>(NTE_BAD_SIGNATURE, FALSE);
        return TRUE;
    });
}

BOOL CryptDestroyHash(HCRYPTHASH hash)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Calls still running hold their own shared pointer, so the object lives until the last of
        // them ends.
        if (!Hashes().Release(hash)) return Failed<BOOL>(NTE_BAD_HASH, FALSE);
        return TRUE;
    });
}

// Encodes the key information as DER and hashes it in one go. The provider argument is ignored,
// and an algId of 0 means SHA-1.
BOOL CryptHashPublicKeyInfo(HCRYPTPROV, ALG_ID algId, DWORD flags, DWORD encodingType, const CERT_PUBLIC_KEY_INFO* info,
                            BYTE* hash, DWORD* hashSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!info || !hashSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        // Tested as a bit, so other encoding bits may be set beside it.
        if (!(encodingType & X509_ASN_ENCODING)) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (flags) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        const EVP_MD* digest = DigestOf(algId == 0 ? CALG_SHA1 : algId);
        if (!digest) return Failed<BOOL>(NTE_BAD_ALGID, FALSE);
        const std::vector<BYTE> der = lz::EncodePublicKeyInfo(*info);
        // An empty encoding is taken as failure, so an empty input is never hashed.
        if (der.empty()) return Failed<BOOL>(CRYPT_E_ASN1_CORRUPT, FALSE);
        BYTE value[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!EVP_Digest(der.data(), der.size(), value, &size, digest, nullptr)) return Failed<BOOL>(NTE_FAIL, FALSE);
        // The digest is computed even when the caller asks only for its size; HandOut deals with
        // both cases.
        return HandOut(value, size, hash, hashSize);
    });
}

} // extern "C"
