// Old ciphers (RC2, RC4, single DES) that only OpenSSL's legacy provider has, for
// old PKCS#12 files and old mail. The provider is loaded, once, into a library
// context of its own the first time something needs it, so nothing else in the
// process sees it.
#pragma once

#include <openssl/evp.h>
#include <openssl/provider.h>

namespace lz::crypt {

inline OSSL_LIB_CTX* LegacyContext()
{
    static OSSL_LIB_CTX* const context = []() -> OSSL_LIB_CTX* {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        if (!made) return nullptr;
        if (!OSSL_PROVIDER_load(made, "default") || !OSSL_PROVIDER_load(made, "legacy")) {
            OSSL_LIB_CTX_free(made);
            return nullptr;
        }
        return made;
    }();
    return context;
}

// The cipher of the name from the default providers, else from the legacy one;
// null when neither has it.
inline EVP_CIPHER* FetchCipher(const char* name)
{
    if (!name) return nullptr;
    if (EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr)) return cipher;
    OSSL_LIB_CTX* legacy = LegacyContext();
    return legacy ? EVP_CIPHER_fetch(legacy, name, nullptr) : nullptr;
}

} // namespace lz::crypt
