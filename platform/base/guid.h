// Identifiers in their text forms, and fresh random ones.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>

extern "C" {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; returns the characters
// written including the terminator (39), or 0 when size is below 39.
LZAPI int StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// Braced text form; CO_E_CLASSSTRING when it is not one.
LZAPI HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
LZAPI HRESULT IIDFromString(LPCOLESTR text, IID* iid);
}

// Fresh random identifiers (version 4).
struct UUID_ALIAS_TAG;
using UUID = GUID;
constexpr LONG RPC_S_OK = 0;
extern "C" {
LZAPI LONG UuidCreate(UUID* uuid);
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, without braces. Free with RpcStringFreeA/W.
LZAPI LONG UuidToStringA(const UUID* uuid, unsigned char** text);
LZAPI LONG UuidToStringW(const UUID* uuid, unsigned short** text);
LZAPI LONG RpcStringFreeA(unsigned char** text);
LZAPI LONG RpcStringFreeW(unsigned short** text);
}

namespace lz {
LZAPI std::u16string GuidToString(REFGUID guid); // braced, upper case
LZAPI bool GuidFromString(std::u16string_view text, GUID& guid);
} // namespace lz
