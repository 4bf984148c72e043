// Result codes shared by every member, and how a platform error becomes one.
#pragma once

#include "platform/base/types.h"

namespace lz {

// The user declined a confirmation or cancelled a file dialog; always posted with
// the record "User canceled".
constexpr HRESULT E_USER_CANCELED = MakeHresult(0x80000201);
// A plain system error number e becomes this value bitwise-or e.
constexpr HRESULT E_PLATFORM_ERROR_BASE = MakeHresult(0x80000200);
// An argument outside its accepted values (error number 87 in the form above).
constexpr HRESULT E_BAD_OPTION = MakeHresult(0x80000257);
// The platform rejected a PKCS#12 password.
constexpr HRESULT E_PKCS12_PASSWORD = MakeHresult(0x8000401A);
// What ReportError returns for a zero code posted without a text.
constexpr HRESULT E_UNKNOWN_ERROR = MakeHresult(0x80040000);

// A last-error value as a failure: negative values (the cryptographic services'
// codes) stand as they are; a plain error number e gives 0x80000200 | e, so that
// every failure is a negative result.
constexpr HRESULT ResultFromPlatformError(DWORD error)
{
    const auto value = static_cast<HRESULT>(error);
    return value < 0 ? value : static_cast<HRESULT>(static_cast<DWORD>(E_PLATFORM_ERROR_BASE) | error);
}

// The same for the calling thread's current last error.
[[nodiscard]] HRESULT ResultFromLastError();

} // namespace lz
