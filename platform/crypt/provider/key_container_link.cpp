// From a certificate's key-provider link to the container and its key pair.
#include "platform/crypt/provider/key_container_link.h"

#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider_handles.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>

#include <string>

using namespace lz::crypt;

namespace {

// Follows a certificate's key-provider link to its container and key pair, and takes in pairs that
// were made elsewhere. CryptAcquireCertificatePrivateKey opens the linked container and compares
// public keys only when the caller's flag asks for it. CertificatePrivateKey builds on that call,
// returns the key itself and does its own comparison each time. StoreKeyPair checks the kind of
// key and its private half, then leaves the storing to the function of the same name in crypt.
bool MatchesCertificate(HCRYPTPROV provider, DWORD keySpec, PCCERT_CONTEXT certificate)
{
    lz::KeyPtr key;
    if (!CryptGetUserKey(provider, keySpec, key.put())) return false;
    EvpPkeyPtr pair = lz::KeyPairOf(key.get());
    EVP_PKEY* certificateKey = X509_get0_pubkey(lz::CertificateX509(certificate));
    return pair && certificateKey && EVP_PKEY_eq(pair.get(), certificateKey) == 1;
}

} // namespace

extern "C" {

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void*, HCRYPTPROV* provider,
                                       DWORD* keySpec, BOOL* callerFree)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!certificate || !provider) return Failed<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        *provider = 0;
        const std::optional<lz::KeyProviderInfo> link = lz::GetKeyProviderInfo(certificate);
        if (!link) return Failed<BOOL>(CRYPT_E_NO_KEY_PROPERTY, FALSE);
        lz::ProviderPtr opened;
        // Of the link's flags only the machine keyset bit is passed on.
        if (!CryptAcquireContextW(opened.put(), link->containerName.c_str(), link->providerName.c_str(),
                                  link->providerType, link->flags & CRYPT_MACHINE_KEYSET))
            return FALSE;
        if (flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) {
            if (!MatchesCertificate(opened.get(), link->keySpec, certificate)) {
                const DWORD error = GetLastError();
                // A failed comparison can also mean that no key was loaded. A missing key or
                // keyset keeps its own error; the rest is reported as a key that does not match.
                if (error != NTE_NO_KEY && error != NTE_BAD_KEYSET) SetLastError(NTE_BAD_PUBLIC_KEY);
                return FALSE;
            }
        }
        // The outputs are filled only now, when nothing can fail any more.
        if (keySpec) *keySpec = link->keySpec;
        // Ownership of the provider handle passes to the caller through the release below.
        if (callerFree) *callerFree = TRUE;
        *provider = opened.release();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

} // extern "C"

namespace lz {

bool StoreKeyPair(HCRYPTPROV provider, DWORD keySpec, EVP_PKEY* key, bool exportable)
{
    return Guarded<bool>(false, [&]() -> bool {
        const std::shared_ptr<ProviderSession> session = Providers().Find(provider);
        if (!session) return Failed<bool>(NTE_BAD_UID, false);
        if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) return Failed<bool>(NTE_BAD_ALGID, false);
        // A null key counts as no curve here and is turned away two lines on.
        const bool curve = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
        if (curve && !IsStorableCurve(key)) return Failed<bool>(NTE_BAD_ALGID, false);
        if (!curve && (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)) return Failed<bool>(NTE_BAD_KEY, false);
        // A public key alone is no pair.
        BignumPtr secret;
        // The private half has a different name for each kind: the private scalar for a curve, the
        // private exponent for RSA.
        if (!EVP_PKEY_get_bn_param(key, curve ? OSSL_PKEY_PARAM_PRIV_KEY : OSSL_PKEY_PARAM_RSA_D, secret.put()))
            return Failed<bool>(NTE_BAD_KEY, false);
        KeyPair pair;
        pair.keySpec = keySpec;
        pair.bits = static_cast<DWORD>(EVP_PKEY_get_bits(key));
        pair.exportable = exportable;
        // The caller keeps its reference; this extra one belongs to the pair.
        EVP_PKEY_up_ref(key);
        pair.key = SharedKey(EvpPkeyPtr(key));
        DWORD error = 0;
        if (!crypt::StoreKeyPair(*session, pair, error)) return Failed<bool>(error, false);
        SetLastError(ERROR_SUCCESS);
        return true;
    });
}

// Three named curves pass. A null key, another key type or a group whose name cannot be read gives
// false.
bool IsStorableCurve(EVP_PKEY* key)
{
    char curve[64] = {};
    std::size_t length = 0;
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
        EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &length) != 1)
        return false;
    const std::string name(curve, length);
    return name == "prime256v1" || name == "secp384r1" || name == "secp521r1";
}

std::optional<CertificateKey> CertificatePrivateKey(PCCERT_CONTEXT certificate)
{
    HCRYPTPROV acquired = 0;
    DWORD keySpec = 0;
    BOOL callerFree = FALSE;
    // No comparison is asked for, because it is done below on the key that is returned.
    if (!CryptAcquireCertificatePrivateKey(certificate, 0, nullptr, &acquired, &keySpec, &callerFree))
        return std::nullopt;
    // Owned from here on, so each return below gives the handle back.
    ProviderPtr provider(acquired);
    KeyPtr key;
    if (!CryptGetUserKey(provider.get(), keySpec, key.put())) return std::nullopt;
    CertificateKey result;
    result.keySpec = keySpec;
    result.key = KeyPairOf(key.get(), &result.exportable);
    EVP_PKEY* certificateKey = X509_get0_pubkey(CertificateX509(certificate));
    // Guards against a container whose pair was replaced after the certificate was linked to it.
    if (!result.key || !certificateKey || EVP_PKEY_eq(result.key.get(), certificateKey) != 1) {
        SetLastError(NTE_BAD_PUBLIC_KEY);
        return std::nullopt;
    }
    return result;
}

} // namespace lz
