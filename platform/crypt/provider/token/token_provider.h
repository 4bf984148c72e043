// The token provider as the key-container code reaches it: a container is one key
// pair on a token, named by the token's serial and the pair's CKA_ID; its key is
// an RSA key whose private operations the token does.
#pragma once

#include "platform/crypt/provider/internal/provider_objects.h"
#include "platform/crypt/provider/key_decrypt.h"
#include "platform/crypt/provider/token/pkcs11_module.h"

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace lz::crypt::token {

struct TokenContainer {
    std::shared_ptr<Token> token;
    Bytes id;           // empty for a container made (CRYPT_NEWKEYSET) before its key pair
    std::string label;  // UTF-8; the name it was made with
    bool silent = false;
    std::mutex mutex;   // guards key
    std::shared_ptr<EVP_PKEY> key;
};

bool IsTokenProvider(const ProviderEntry& provider);
// Opens, creates (CRYPT_NEWKEYSET) or deletes (CRYPT_DELETEKEYSET) a token container.
std::shared_ptr<TokenContainer> AcquireTokenContainer(const std::u16string& name, DWORD flags, DWORD& error);
bool DeleteTokenContainer(const std::u16string& name, DWORD& error);
// The container's key pair (either spec names it), its private half on the token.
std::optional<KeyPair> LoadTokenKeyPair(TokenContainer& container, DWORD keySpec, DWORD& error);
// A new RSA key pair made on the token (after the PIN); the container must be empty.
std::optional<KeyPair> GenerateTokenKeyPair(TokenContainer& container, DWORD keySpec, DWORD bits, DWORD& error);
// Writes the certificate onto the token beside the container's key pair.
bool StoreTokenCertificate(TokenContainer& container, const Bytes& der, DWORD& error);
// The narrow names of every token container, for PP_ENUMCONTAINERS.
std::vector<std::string> TokenContainerNames();

// The RSA key whose private operations the token does; public half from n and e.
EvpPkeyPtr TokenKey(std::shared_ptr<Token> token, const Bytes& id, const Bytes& modulus, const Bytes& exponent,
                    bool silent);
// A wrapped key decrypted on the token that holds key: CKM_RSA_PKCS, or
// CKM_RSA_PKCS_OAEP with the message's digests. NotSupported for OAEP parameters
// the token does not take, and for a label (a raw decryption there, with the
// padding checked here, is left); Failed with the token's error or NTE_BAD_DATA.
enum class TokenUnwrapped { NotOnToken, NotSupported, Done, Failed };
TokenUnwrapped TokenUnwrap(EVP_PKEY* key, std::span<const BYTE> wrapped, const KeyTransportPadding& padding,
                           std::vector<BYTE>& unwrapped, DWORD& error);
// The failure of the last private-key operation on a token of this thread, or
// fallback when it was not a token's; taking it clears it.
DWORD TakeTokenFailure(DWORD fallback);

} // namespace lz::crypt::token
