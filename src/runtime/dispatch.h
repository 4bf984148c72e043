// IDispatch of a dual interface, through the interface's type information.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"
#include "src/runtime/type_info_cache.h"

namespace lz {

// Implements the dispatch part of `Dual` for a class deriving from `Top`, which is
// Dual or an interface derived from it. Invoke calls the members through Dual's
// slots, as its type information describes them.
template <class Dual, class Top = Dual>
class DispatchOf : public Top {
    static constexpr const IID& DualIid = IidOf<Dual>::value;

public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }

    // Any index names the one type information.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override
    {
        if (!info) return E_POINTER;
        *info = nullptr;
        ComPtr<ITypeInfo> loaded;
        if (const HRESULT hr = InterfaceTypeInfo(DualIid, locale, loaded); FAILED(hr)) return hr;
        *info = loaded.detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override
    {
        if (reserved != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
        return InterfaceIdsOfNames(DualIid, names, count, locale, ids);
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID reserved, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override
    {
        if (reserved != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
        ComPtr<ITypeInfo> info;
        if (const HRESULT hr = InterfaceTypeInfo(DualIid, locale, info); FAILED(hr)) return hr;
        return info->Invoke(static_cast<Dual*>(this), member, flags, params, result, exception, argumentError);
    }

protected:
    DispatchOf() = default;
    ~DispatchOf() = default;
};

} // namespace lz
