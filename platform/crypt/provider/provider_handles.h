// Owning handles of providers, keys and hashes (a message's is in message_decode.h).
#pragma once

#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"
#include "platform/base/unique_handle.h"

namespace lz {

// A handle that is an integer, released once by Release unless it is 0; the
// release keeps the last error.
template <typename Handle, BOOL (*Release)(Handle)>
using UniqueCryptHandle = UniqueHandle<HandleTraits<Handle, Release>>;

namespace detail {
inline BOOL ReleaseProvider(HCRYPTPROV provider)
{
    return CryptReleaseContext(provider, 0);
}
} // namespace detail

using ProviderPtr = UniqueCryptHandle<HCRYPTPROV, detail::ReleaseProvider>;
using KeyPtr = UniqueCryptHandle<HCRYPTKEY, CryptDestroyKey>;
using HashPtr = UniqueCryptHandle<HCRYPTHASH, CryptDestroyHash>;

} // namespace lz
