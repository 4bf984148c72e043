// The control's persisted property set: "LangCode" (dispatch identifier 9), read
// and written through the control's own IDispatch, so the put's rules apply.
#include "src/control/control.h"

#include "platform/com/variant.h"

namespace lz {
namespace {

constexpr DISPID kLangCodeId = 9;
constexpr const char16_t* kLangCodeName = u"LangCode";

[[nodiscard]] HRESULT ReadLangCode(IDispatch* dispatch, Variant& value)
{
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    return dispatch->Invoke(kLangCodeId, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.out(),
                            nullptr, nullptr);
}

[[nodiscard]] HRESULT WriteLangCode(IDispatch* dispatch, Variant& value)
{
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{value.get(), &named, 1, 1};
    return dispatch->Invoke(kLangCodeId, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                            nullptr, nullptr);
}

} // namespace

// Whichever class created the object, it persists as OrvakZemExt.
HRESULT Control::GetClassID(CLSID* clsid)
{
    if (!clsid) return E_POINTER;
    *clsid = CLSID_OrvakZemExt;
    return S_OK;
}

HRESULT Control::InitNew() { return S_OK; }

HRESULT Control::Load(IPropertyBag* bag, IErrorLog* log)
{
    if (!bag) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    Variant current;
    if (FAILED(QueryInterface(IID_IDispatch, dispatch.outVoid())) || FAILED(ReadLangCode(dispatch.get(), current)))
        return E_FAIL;
    // The bag is asked for the property's own type.
    Variant stored;
    VARIANT* request = stored.out();
    request->llVal = 0;
    request->vt = current.type();
    if (FAILED(bag->Read(kLangCodeName, stored.get(), log))) return S_OK; // not in the bag: unchanged
    if (FAILED(WriteLangCode(dispatch.get(), stored))) return E_FAIL;
    return S_OK;
}

HRESULT Control::Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll)
{
    if (!bag) return E_POINTER;
    ComPtr<IDispatch> dispatch;
    Variant current;
    if (FAILED(QueryInterface(IID_IDispatch, dispatch.outVoid())) || FAILED(ReadLangCode(dispatch.get(), current)))
        return E_FAIL;
    if (const HRESULT hr = bag->Write(kLangCodeName, current.get()); FAILED(hr)) return hr;
    return S_OK;
}

} // namespace lz
