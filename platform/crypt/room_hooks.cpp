// The hooks by which a lower room of the floor reaches what a higher one does, set
// once when the library loads, so that no room includes one above it; and the
// secure heap that private keys live in.
#include "platform/crypt/provider/token/system_trust.h"
#include "platform/crypt/provider/token/token_store_view.h"
#include "platform/crypt/store/system_store_view.h"

#include <openssl/crypto.h>

namespace {

// Room for the private parts of a few dozen RSA keys at once; beyond it OpenSSL
// falls back to the ordinary heap.
constexpr std::size_t kSecureHeapSize = std::size_t{256} * 1024;
constexpr std::size_t kSecureHeapMinimum = 32;

// Each view passes on the stores it does not show more in.
std::unique_ptr<lz::crypt::StoreBackend> SystemStoreView(std::u16string_view name, DWORD location,
                                                         std::unique_ptr<lz::crypt::StoreBackend> backend)
{
    backend = lz::crypt::token::WithTokenCertificates(name, location, std::move(backend));
    return lz::crypt::token::WithSystemAnchors(name, location, std::move(backend));
}

[[maybe_unused]] const bool hooksSet = [] {
    lz::crypt::SetSystemStoreView(SystemStoreView);
    lz::crypt::SetSystemDistrust(lz::crypt::token::DistrustedBySystem);
    // Private keys decoded or made here then sit in pages kept out of core files,
    // locked in memory where the limit allows, and wiped when freed.
    if (!CRYPTO_secure_malloc_initialized()) CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapMinimum);
    return true;
}();

} // namespace
