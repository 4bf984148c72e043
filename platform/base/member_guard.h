// The boundary of a platform call or an interface member: no exception leaves it.
// One guard per way of reporting a failure.
#pragma once

#include "platform/base/lasterror.h"
#include "platform/base/types.h"

#include <new>

namespace lz {

// A call that returns an HRESULT: the body's result; exhausted memory anywhere in it
// gives E_OUTOFMEMORY, any other exception `otherwise`.
template <class Body>
[[nodiscard]] HRESULT GuardHresult(Body&& body, HRESULT otherwise = E_UNEXPECTED) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return otherwise;
    }
}

// A call that reports failure through the last error (a BOOL, a handle, a count):
// the body's result; on an exception the last error is set (exhausted memory
// `outOfMemory`, anything else `otherwise`) and `failed` returned.
template <class Result, class Body>
[[nodiscard]] Result GuardLastError(Result failed, Body&& body, DWORD otherwise = ERROR_INVALID_FUNCTION,
                                    DWORD outOfMemory = ERROR_NOT_ENOUGH_MEMORY) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        SetLastError(outOfMemory);
    } catch (...) {
        SetLastError(otherwise);
    }
    return failed;
}

// A call that returns its error number (a LONG, as the registry calls do): the body's
// number; exhausted memory gives ERROR_OUTOFMEMORY, any other exception `otherwise`.
template <class Body>
[[nodiscard]] LONG GuardStatus(Body&& body, LONG otherwise) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return static_cast<LONG>(ERROR_OUTOFMEMORY);
    } catch (...) {
        return otherwise;
    }
}

} // namespace lz
