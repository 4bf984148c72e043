// Unwrapping message keys with a container's key pair.
#include "platform/crypt/provider/key_decrypt.h"

#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/crypt/provider/token/token.h"
#include "platform/crypt/provider/token/token_provider.h"

#include <algorithm>
#include <cstring>

#include <openssl/err.h>
#include <openssl/rsa.h>

using namespace lz::crypt;

namespace {

// Every failure of the decryption is the same failure to the caller, so a sender of
// crafted messages learns nothing about which check refused.
bool DecryptHere(EVP_PKEY* key, std::span<const BYTE> wrapped, const lz::KeyTransportPadding& padding,
                 std::vector<BYTE>& unwrapped)
{
    const int modulusBytes = EVP_PKEY_get_size(key);
    EvpPkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1) return false;
    if (padding.oaep) {
        const EVP_MD* digest = padding.digest ? padding.digest : EVP_sha1();
        if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), digest) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), padding.maskDigest ? padding.maskDigest : digest) != 1)
            return false;
        if (!padding.label.empty()) {
            // The context takes the label's copy over.
            OpenSslBytes label(static_cast<unsigned char*>(OPENSSL_memdup(padding.label.data(), padding.label.size())));
            if (!label) return false;
            if (EVP_PKEY_CTX_set0_rsa_oaep_label(context.get(), label.get(), static_cast<int>(padding.label.size())) != 1)
                return false;
            label.release();
        }
    } else if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) {
        return false;
    }
    std::vector<BYTE> plain(static_cast<std::size_t>(modulusBytes));
    std::size_t plainSize = plain.size();
    const bool decrypted =
        EVP_PKEY_decrypt(context.get(), plain.data(), &plainSize, wrapped.data(), wrapped.size()) == 1;
    if (decrypted) {
        unwrapped.assign(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plainSize));
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return decrypted;
}

// 0, NTE_BAD_DATA for every failure of the decryption itself, or the token's own
// failure to use its key (no PIN, a wrong one, the card taken out), which tells a
// sender nothing about the data. A key that is not RSA takes no key by transport at
// all (NTE_BAD_ALGID): its kind is no secret of the message.
DWORD Unwrap(EVP_PKEY* key, std::span<const BYTE> wrapped, const lz::KeyTransportPadding& padding,
             std::vector<BYTE>& unwrapped)
{
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return NTE_BAD_ALGID;
    const int modulusBytes = EVP_PKEY_get_size(key);
    if (modulusBytes <= 0 || wrapped.size() != static_cast<std::size_t>(modulusBytes)) return NTE_BAD_DATA;
    DWORD error = 0;
    switch (token::TokenUnwrap(key, wrapped, padding, unwrapped, error)) {
    case token::TokenUnwrapped::Done:
        return 0;
    case token::TokenUnwrapped::Failed:
        return lz::IsTokenAccessFailure(error) ? error : NTE_BAD_DATA;
    case token::TokenUnwrapped::NotSupported:
    case token::TokenUnwrapped::NotOnToken:
        break;
    }
    // A key in memory, or OAEP parameters the token does not take: OpenSSL checks
    // the padding around a raw decryption (on the token for a token key).
    token::TakeTokenFailure(0);
    if (DecryptHere(key, wrapped, padding, unwrapped)) return 0;
    error = token::TakeTokenFailure(NTE_BAD_DATA);
    return lz::IsTokenAccessFailure(error) ? error : NTE_BAD_DATA;
}

} // namespace

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* dataSize)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const std::shared_ptr<KeyObject> object = Keys().Find(key);
        if (!object) return Failed<BOOL>(NTE_BAD_KEY, FALSE);
        if (hash) return Failed<BOOL>(NTE_BAD_HASH, FALSE);
        if (!final || (flags & ~CRYPT_OAEP)) return Failed<BOOL>(NTE_BAD_FLAGS, FALSE);
        if (!data || !dataSize) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        // The platform's byte order is the reverse of the messages'.
        std::vector<BYTE> wrapped(data, data + *dataSize);
        std::reverse(wrapped.begin(), wrapped.end());
        lz::KeyTransportPadding padding;
        padding.oaep = (flags & CRYPT_OAEP) != 0;
        std::vector<BYTE> plain;
        if (const DWORD error = Unwrap(object->pair.key.get(), wrapped, padding, plain))
            return Failed<BOOL>(error, FALSE);
        std::memcpy(data, plain.data(), plain.size());
        *dataSize = static_cast<DWORD>(plain.size());
        OPENSSL_cleanse(plain.data(), plain.size());
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

namespace lz {

bool UnwrapKey(HCRYPTKEY key, std::span<const BYTE> wrapped, const KeyTransportPadding& padding,
               std::vector<BYTE>& unwrapped)
{
    return Guarded<bool>(false, [&]() -> bool {
        const std::shared_ptr<KeyObject> object = Keys().Find(key);
        if (!object) return Failed<bool>(NTE_BAD_KEY, false);
        if (const DWORD error = Unwrap(object->pair.key.get(), wrapped, padding, unwrapped))
            return Failed<bool>(error, false);
        SetLastError(ERROR_SUCCESS);
        return true;
    });
}

} // namespace lz
