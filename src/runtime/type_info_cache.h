// Type information of the module's dual interfaces: loaded from the registered
// type library on first use, kept until the module is detached.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"

namespace lz {

// The type information of interface iid. Fails with the loading error when the
// library is not registered (TYPE_E_LIBNOTREGISTERED) and tries again next time.
[[nodiscard]] HRESULT InterfaceTypeInfo(REFIID iid, LCID locale, ComPtr<ITypeInfo>& info);

// IDispatch::GetIDsOfNames for interface iid. A single member name resolved once
// is answered from a cache kept per interface; names are matched without regard
// to case, as the type information matches them.
[[nodiscard]] HRESULT InterfaceIdsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids);

} // namespace lz
