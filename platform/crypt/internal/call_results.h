// How every call of the crypt floor starts and ends: an empty OpenSSL error queue, a
// guarded body, a one-line failure, and bytes handed out in the caller's buffer.
#pragma once

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/base/types.h"

#include <cstddef>
#include <cstring>

#include <openssl/err.h>

namespace lz::crypt {

// The error a call maps must be its own: one that an earlier call or another
// library of the process left queued would give the same input another code.
inline void StartCall() noexcept { ERR_clear_error(); }

// Runs body from an empty error queue; exhausted memory becomes E_OUTOFMEMORY and the fallback result, so no
// exception leaves the platform's functions.
template <typename Result, typename Body> Result Guarded(Result fallback, Body&& body) noexcept
{
    StartCall();
    return GuardLastError(fallback, static_cast<Body&&>(body), static_cast<DWORD>(E_FAIL),
                          static_cast<DWORD>(E_OUTOFMEMORY));
}

// Sets the last error and returns the fallback (for one-line failure returns).
template <typename Result> Result Failed(DWORD error, Result fallback)
{
    SetLastError(error);
    return fallback;
}

// The platform's two-call convention: *dataSize receives the size needed; with a
// buffer too small, ERROR_MORE_DATA.
inline BOOL HandOut(const void* source, std::size_t size, BYTE* data, DWORD* dataSize)
{
    const auto needed = static_cast<DWORD>(size);
    const DWORD offered = *dataSize;
    *dataSize = needed;
    if (!data) return TRUE;
    if (offered < needed) return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
    if (size) std::memcpy(data, source, size);
    return TRUE;
}
inline BOOL HandOutNumber(DWORD value, BYTE* data, DWORD* dataSize)
{
    return HandOut(&value, sizeof value, data, dataSize);
}

} // namespace lz::crypt
