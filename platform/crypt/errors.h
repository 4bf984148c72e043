// Failure values of the certificate services, as the thread's last error reports them.
#pragma once

#include "platform/base/types.h"
#include "platform/base/lasterror.h"

// HRESULT-shaped values; GetLastError returns them as DWORD.
constexpr DWORD CRYPT_E_MSG_ERROR = 0x80091001;
constexpr DWORD CRYPT_E_UNKNOWN_ALGO = 0x80091002;
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
constexpr DWORD CRYPT_E_SELF_SIGNED = 0x80092007;
constexpr DWORD CRYPT_E_PENDING_CLOSE = 0x8009200F;
constexpr DWORD CRYPT_E_ASN1_ERROR = 0x80093100;
constexpr DWORD CRYPT_E_ASN1_INTERNAL = 0x80093101;
constexpr DWORD CRYPT_E_ASN1_EOD = 0x80093102;
constexpr DWORD CRYPT_E_ASN1_CORRUPT = 0x80093103;
constexpr DWORD CRYPT_E_ASN1_LARGE = 0x80093104;
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr DWORD CRYPT_E_UNEXPECTED_ENCODING = 0x80091012;
// E_INVALIDARG and E_OUTOFMEMORY (platform/base/types.h) and the plain system errors
// ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ... (platform/base/lasterror.h) are used too.
