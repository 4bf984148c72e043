// The one owner of a platform resource: a handle released once, when it is replaced
// or goes out of scope, by its traits' Release.
#pragma once

#include "platform/base/lasterror.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace lz {

// Traits for UniqueHandle: the handle type, the value that holds nothing, and the
// call that releases a handle (its result, if any, is dropped).
template <typename H, auto Free, H Invalid = H{}> struct HandleTraits {
    using Handle = H;
    static constexpr Handle invalid = Invalid;
    static void Release(Handle handle) { static_cast<void>(Free(handle)); }
};

template <typename Traits> class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::invalid; }
    // For the out-parameter of an acquire call: releases what is held first.
    Handle* put()
    {
        reset();
        return &handle_;
    }
    Handle release() { return std::exchange(handle_, Traits::invalid); }
    // A release on the way out of a failed call must not replace the failure's last
    // error, which the caller reads after the handles are gone.
    void reset(Handle handle = Traits::invalid)
    {
        const Handle old = std::exchange(handle_, handle);
        if (old != Traits::invalid) {
            const DWORD error = GetLastError();
            Traits::Release(old);
            SetLastError(error);
        }
    }
    void swap(UniqueHandle& other) noexcept { std::swap(handle_, other.handle_); }

    // What code written against std::unique_ptr owners asks of a pointer handle.
    UniqueHandle(std::nullptr_t)
        requires std::is_pointer_v<Handle>
    {}
    UniqueHandle& operator=(std::nullptr_t)
        requires std::is_pointer_v<Handle>
    {
        reset();
        return *this;
    }
    Handle operator->() const
        requires std::is_pointer_v<Handle>
    {
        return handle_;
    }
    bool operator==(std::nullptr_t) const
        requires std::is_pointer_v<Handle>
    {
        return handle_ == nullptr;
    }

private:
    Handle handle_ = Traits::invalid;
};

} // namespace lz
