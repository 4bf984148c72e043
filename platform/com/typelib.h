// Type libraries: loading from a module or file, registration, and dispatch over
// type information.
#pragma once

#include "platform/com/interfaces.h"

enum REGKIND : int { REGKIND_DEFAULT = 0, REGKIND_REGISTER, REGKIND_NONE };

extern "C" {
// A path to a module (its "TYPELIB" resource number 1) or to a library file.
// TYPE_E_CANTLOADLIBRARY when neither holds a library.
LZAPI HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** library);
LZAPI HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** library);
// Through HKEY_CLASSES_ROOT\TypeLib\{libid}\<major>.<minor>\<lcid>\linux64.
// TYPE_E_LIBNOTREGISTERED when the library is not registered.
LZAPI HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, ITypeLib** library);
LZAPI HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, BSTR* path);
// Writes the library's key and an Interface key for each of its interfaces.
LZAPI HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR path, LPCOLESTR helpDirectory);
LZAPI HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID locale, SYSKIND kind);

// Dispatch helpers over type information.
LZAPI HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids);
LZAPI HRESULT DispInvoke(void* object, ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argumentError);
}
