// A token's RSA key as OpenSSL sees it: the public half in memory, the private
// operations sent to the token. Every signature and decryption of the platform
// (raw signatures, messages, requests) goes through the same EVP_PKEY as a key
// held in memory would, so none of them needs to know where the key is.
#define OPENSSL_SUPPRESS_DEPRECATED // the RSA method is the one way to put our own private operations under an EVP_PKEY

#include "platform/crypt/provider/token/token_provider.h"

#include "platform/crypt/provider/provider_errors.h"
#include "platform/crypt/provider/token/token.h"

#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <memory>
#include <span>

namespace lz::crypt::token {

namespace {

thread_local DWORD pendingFailure = 0;

struct KeyReference {
    std::shared_ptr<Token> token;
    Bytes id;
    bool silent = false;
    CK_OBJECT_HANDLE privateKey = CK_INVALID_HANDLE; // guarded by the token's mutex
};

int Failure(DWORD error)
{
    pendingFailure = error;
    return -1;
}

CK_OBJECT_HANDLE FindPrivateKey(KeyReference& reference, CK_SESSION_HANDLE session)
{
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    std::vector<CK_OBJECT_HANDLE> found =
        FindObjects(*reference.token, session,
                    {{CKA_CLASS, &privateClass, sizeof privateClass},
                     {CKA_ID, reference.id.data(), reference.id.size()}});
    return found.empty() ? CK_INVALID_HANDLE : found.front();
}

// One private operation with the mechanism given: logs in first, finds the key
// (again when the handle it had went stale) and runs it; the result's length or
// -1 with pendingFailure set.
int RunOnToken(KeyReference& reference, bool sign, CK_MECHANISM& mechanism, std::span<const BYTE> in,
               unsigned char* out, CK_ULONG capacity)
{
    pendingFailure = 0;
    Token& token = *reference.token;
    std::lock_guard guard(token.mutex);
    DWORD error = 0;
    if (!token.Login(reference.silent, error)) return Failure(error);
    const CK_SESSION_HANDLE session = token.Session(error);
    if (!session) return Failure(error);
    CK_FUNCTION_LIST* f = token.functions();
    CK_ULONG length = capacity;
    CK_RV rv = CKR_KEY_HANDLE_INVALID;
    for (int attempt = 0; attempt < 2 && (rv == CKR_KEY_HANDLE_INVALID || rv == CKR_OBJECT_HANDLE_INVALID); ++attempt) {
        if (attempt > 0 || reference.privateKey == CK_INVALID_HANDLE)
            reference.privateKey = FindPrivateKey(reference, session);
        if (reference.privateKey == CK_INVALID_HANDLE) {
            if (!token.Present()) return Failure(SCARD_W_REMOVED_CARD);
            return Failure(NTE_NO_KEY);
        }
        rv = sign ? f->C_SignInit(session, &mechanism, reference.privateKey)
                  : f->C_DecryptInit(session, &mechanism, reference.privateKey);
    }
    if (rv == CKR_OK) {
        auto* input = const_cast<CK_BYTE*>(in.data());
        rv = sign ? f->C_Sign(session, input, static_cast<CK_ULONG>(in.size()), out, &length)
                  : f->C_Decrypt(session, input, static_cast<CK_ULONG>(in.size()), out, &length);
    }
    if (rv != CKR_OK) {
        if (TokenGone(rv)) token.Lost();
        // A token that does not take these parameters says so apart from a failure.
        if (rv == CKR_MECHANISM_INVALID || rv == CKR_MECHANISM_PARAM_INVALID || rv == CKR_ARGUMENTS_BAD)
            return Failure(NTE_BAD_ALGID);
        return Failure(ErrorOf(rv));
    }
    return static_cast<int>(length);
}

// OpenSSL's private operations of a token key: its padding as the mechanism.
int PrivateOperation(RSA* rsa, bool sign, int padding, int inLength, const unsigned char* in, unsigned char* out)
{
    pendingFailure = 0;
    auto* reference = static_cast<KeyReference*>(RSA_get_app_data(rsa));
    if (!reference) return Failure(NTE_BAD_KEY);
    CK_MECHANISM mechanism{};
    if (padding == RSA_PKCS1_PADDING)
        mechanism.mechanism = CKM_RSA_PKCS;
    else if (padding == RSA_NO_PADDING)
        mechanism.mechanism = CKM_RSA_X_509;
    else
        return Failure(NTE_BAD_FLAGS);
    return RunOnToken(*reference, sign, mechanism, {in, static_cast<std::size_t>(inLength)}, out,
                      static_cast<CK_ULONG>(RSA_size(rsa)));
}

int PrivateEncrypt(int inLength, const unsigned char* in, unsigned char* out, RSA* rsa, int padding)
{
    return PrivateOperation(rsa, true, padding, inLength, in, out);
}

int PrivateDecrypt(int inLength, const unsigned char* in, unsigned char* out, RSA* rsa, int padding)
{
    return PrivateOperation(rsa, false, padding, inLength, in, out);
}

int Finish(RSA* rsa)
{
    std::unique_ptr<KeyReference> reference(static_cast<KeyReference*>(RSA_get_app_data(rsa)));
    RSA_set_app_data(rsa, nullptr);
    const auto base = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
    return base ? base(rsa) : 1;
}

const RSA_METHOD* TokenMethod()
{
    static RSA_METHOD* method = [] {
        RSA_METHOD* made = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        RSA_meth_set1_name(made, "LumenaZem token key");
        RSA_meth_set_priv_enc(made, PrivateEncrypt);
        RSA_meth_set_priv_dec(made, PrivateDecrypt);
        RSA_meth_set_finish(made, Finish);
        RSA_meth_set_flags(made, RSA_meth_get_flags(made) | RSA_FLAG_EXT_PKEY);
        return made;
    }();
    return method;
}

} // namespace

EvpPkeyPtr TokenKey(std::shared_ptr<Token> token, const Bytes& id, const Bytes& modulus, const Bytes& exponent,
                    bool silent)
{
    if (modulus.empty() || exponent.empty()) return nullptr;
    RSA* rsa = RSA_new();
    if (!rsa) return nullptr;
    EvpPkeyPtr key(EVP_PKEY_new());
    BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr);
    if (!key || !n || !e || RSA_set_method(rsa, TokenMethod()) != 1 || RSA_set0_key(rsa, n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        RSA_free(rsa);
        return nullptr;
    }
    // The RSA object owns its reference; Finish frees it with the key.
    auto reference = std::make_unique<KeyReference>(KeyReference{std::move(token), id, silent, CK_INVALID_HANDLE});
    RSA_set_app_data(rsa, reference.release());
    if (EVP_PKEY_assign_RSA(key.get(), rsa) != 1) {
        RSA_free(rsa);
        return nullptr;
    }
    return key;
}

namespace {

// The PKCS#11 names of an OAEP digest and its mask function.
bool OaepNames(const EVP_MD* digest, CK_MECHANISM_TYPE& hash, CK_RSA_PKCS_MGF_TYPE& mask)
{
    switch (EVP_MD_get_type(digest)) {
    case NID_sha1:
        hash = CKM_SHA_1, mask = CKG_MGF1_SHA1;
        return true;
    case NID_sha224:
        hash = CKM_SHA224, mask = CKG_MGF1_SHA224;
        return true;
    case NID_sha256:
        hash = CKM_SHA256, mask = CKG_MGF1_SHA256;
        return true;
    case NID_sha384:
        hash = CKM_SHA384, mask = CKG_MGF1_SHA384;
        return true;
    case NID_sha512:
        hash = CKM_SHA512, mask = CKG_MGF1_SHA512;
        return true;
    default:
        return false;
    }
}

// The token reference of one of our keys; null for every other key.
KeyReference* TokenKeyReference(EVP_PKEY* key)
{
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return nullptr;
    const RSA* rsa = EVP_PKEY_get0_RSA(key);
    if (!rsa || RSA_get_method(rsa) != TokenMethod()) return nullptr;
    return static_cast<KeyReference*>(RSA_get_app_data(rsa));
}

} // namespace

TokenUnwrapped TokenUnwrap(EVP_PKEY* key, std::span<const BYTE> wrapped, const KeyTransportPadding& padding,
                           std::vector<BYTE>& unwrapped, DWORD& error)
{
    KeyReference* reference = TokenKeyReference(key);
    if (!reference) return TokenUnwrapped::NotOnToken;
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    CK_RSA_PKCS_OAEP_PARAMS oaep{};
    if (padding.oaep) {
        // Tokens that take a label are few, and some take it and ignore it.
        if (!padding.label.empty()) return TokenUnwrapped::NotSupported;
        CK_RSA_PKCS_MGF_TYPE unused = 0;
        const EVP_MD* digest = padding.digest ? padding.digest : EVP_sha1();
        if (!OaepNames(digest, oaep.hashAlg, unused) ||
            !OaepNames(padding.maskDigest ? padding.maskDigest : digest, unused, oaep.mgf))
            return TokenUnwrapped::NotSupported;
        oaep.source = CKZ_DATA_SPECIFIED;
        mechanism = CK_MECHANISM{CKM_RSA_PKCS_OAEP, &oaep, sizeof oaep};
    }
    std::vector<BYTE> plain(static_cast<std::size_t>(EVP_PKEY_get_size(key)));
    const int length = RunOnToken(*reference, false, mechanism, wrapped, plain.data(),
                                  static_cast<CK_ULONG>(plain.size()));
    if (length >= 0) unwrapped.assign(plain.begin(), plain.begin() + length);
    OPENSSL_cleanse(plain.data(), plain.size());
    if (length >= 0) return TokenUnwrapped::Done;
    error = TakeTokenFailure(NTE_BAD_DATA);
    return error == NTE_BAD_ALGID && padding.oaep ? TokenUnwrapped::NotSupported : TokenUnwrapped::Failed;
}

DWORD TakeTokenFailure(DWORD fallback)
{
    const DWORD failure = pendingFailure;
    pendingFailure = 0;
    return failure ? failure : fallback;
}

} // namespace lz::crypt::token
