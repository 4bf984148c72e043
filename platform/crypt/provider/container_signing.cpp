// Signing with a container's key pair.
#include "platform/crypt/provider/container_signing.h"

#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/crypt/provider/token/token_provider.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace lz::crypt {

namespace {

// Signs bytes with a key pair from a provider's container. SignWithContainerKey turns the handle
// into a session, loads the pair and passes its key to Sign. An empty vector means failure at each
// step, and error then holds the reason.
std::vector<BYTE> Sign(EVP_PKEY* key, const EVP_MD* digest, std::span<const BYTE> data)
{
    EvpMdContextPtr context(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size()) != 1)
        return {};
    std::vector<BYTE> signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, data.data(), data.size()) != 1) return {};
    // The first call gives only an upper bound: a DER-encoded ECDSA signature can come out
    // shorter.
    signature.resize(size);
    return signature;
}

} // namespace

bool IsProviderHandle(HCRYPTPROV provider)
{
    return Providers().Find(provider) != nullptr;
}

std::vector<BYTE> SignWithContainerKey(HCRYPTPROV provider, DWORD keySpec, const evp_md_st* digest,
                                       std::span<const BYTE> data, DWORD& error)
{
    const std::shared_ptr<ProviderSession> session = Providers().Find(provider);
    if (!session) {
        error = NTE_BAD_UID;
        return {};
    }
    const std::optional<KeyPair> pair = LoadKeyPair(*session, keySpec, error);
    if (!pair) return {};
    // Called for its effect alone, so that a failure left from earlier is not reported as this
    // signing's reason.
    token::TakeTokenFailure(0);
    std::vector<BYTE> signature = Sign(pair->key.get(), digest, data);
    ERR_clear_error();
    if (signature.empty()) error = token::TakeTokenFailure(NTE_BAD_KEY);
    return signature;
}

} // namespace lz::crypt
