// Owning handles of providers, keys, hashes and messages.
#pragma once

#include "platform/crypt/provider/hash.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/provider/provider.h"
#include "platform/base/lasterror.h"

#include <memory>
#include <utility>

namespace lz {

// A handle that is an integer, released once by Release unless it is 0.
template <typename Handle, BOOL (*Release)(Handle)> class UniqueCryptHandle {
public:
    UniqueCryptHandle() = default;
    explicit UniqueCryptHandle(Handle handle) : handle_(handle) {}
    UniqueCryptHandle(UniqueCryptHandle&& other) noexcept : handle_(other.release()) {}
    UniqueCryptHandle& operator=(UniqueCryptHandle&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueCryptHandle(const UniqueCryptHandle&) = delete;
    UniqueCryptHandle& operator=(const UniqueCryptHandle&) = delete;
    ~UniqueCryptHandle() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    // For the out-parameter of an acquire call: releases what is held first.
    Handle* put()
    {
        reset();
        return &handle_;
    }
    Handle release() { return std::exchange(handle_, Handle{}); }
    // A release on the way out of a failed call must not replace the failure's
    // last error, which the caller reads after the handles are gone.
    void reset(Handle handle = Handle{})
    {
        if (handle_) {
            const DWORD error = GetLastError();
            Release(handle_);
            SetLastError(error);
        }
        handle_ = handle;
    }

private:
    Handle handle_{};
};

namespace detail {
inline BOOL ReleaseProvider(HCRYPTPROV provider)
{
    return CryptReleaseContext(provider, 0);
}
} // namespace detail

using ProviderPtr = UniqueCryptHandle<HCRYPTPROV, detail::ReleaseProvider>;
using KeyPtr = UniqueCryptHandle<HCRYPTKEY, CryptDestroyKey>;
using HashPtr = UniqueCryptHandle<HCRYPTHASH, CryptDestroyHash>;

struct CryptMessageClose {
    void operator()(HCRYPTMSG message) const { CryptMsgClose(message); }
};
using CryptMessagePtr = std::unique_ptr<CryptMessageObject, CryptMessageClose>;

} // namespace lz
