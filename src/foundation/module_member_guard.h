// The boundary of every interface member: no exception leaves it.
#pragma once

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/base/types.h"
#include "src/foundation/exception.h"
#include "src/foundation/result_codes.h"


namespace lz {

// Runs a member's body, which returns its result. Memory exhausted anywhere in it
// gives E_OUTOFMEMORY; a FileException gives 0x80000200 | the last error of the
// failure, handed to onFileFailure (which may post a record and returns the
// result). A member assigns its outputs only on success, so a failed member
// leaves them empty.
template <class Body, class OnFileFailure>
[[nodiscard]] HRESULT GuardMember(Body&& body, OnFileFailure&& onFileFailure) noexcept
{
    // The module's own code raises nothing but these and exhausted memory.
    return GuardHresult([&]() -> HRESULT {
        try {
            return body();
        } catch (const FileException& failure) {
            SetLastError(failure.lastError());
            return onFileFailure(ResultFromPlatformError(failure.lastError()));
        }
    });
}

template <class Body>
[[nodiscard]] HRESULT GuardMember(Body&& body) noexcept
{
    return GuardMember(static_cast<Body&&>(body), [](HRESULT result) { return result; });
}

} // namespace lz
