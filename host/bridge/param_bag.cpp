/*
 * Answers a control's requests for its param values: Read takes the first pair whose name matches
 * without regard to ASCII case, and lets VariantChangeType turn its text into the wanted type.
 */
#include "host/bridge/param_bag.h"

#include "platform/com/variant.h"

#include <algorithm>

namespace lz::bridge {
namespace {

char16_t Folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SameName(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return Folded(x) == Folded(y); });
}

} // namespace

std::span<const InterfaceEntry<ParamBag>> ParamBag::Interfaces()
{
    static constexpr InterfaceEntry<ParamBag> table[] = {Answer<ParamBag, IPropertyBag>()};
    return table;
}

HRESULT ParamBag::Read(LPCOLESTR property, VARIANT* value, IErrorLog*)
{
    if (!property || !value) return E_POINTER;
    const std::u16string_view name(property);
    const auto found =
        std::find_if(params_.begin(), params_.end(), [&](const auto& param) { return SameName(param.first, name); });
    if (found == params_.end()) return E_INVALIDARG;
    // The caller's vt on entry names the wanted type: VT_I4 with the text "12" gives the number
    // 12, VT_EMPTY gives the text.
    const VARTYPE wanted = value->vt == VT_EMPTY ? static_cast<VARTYPE>(VT_BSTR) : value->vt;
    Variant text = Variant::Text(found->second);
    Variant converted;
    // Converts into a separate variant, so that a failed conversion leaves the caller's value
    // untouched.
    if (const HRESULT hr = VariantChangeType(converted.out(), text.get(), 0, wanted); FAILED(hr)) return hr;
    (void)VariantClear(value);
    *value = converted.detach();
    return S_OK;
}

HRESULT ParamBag::Write(LPCOLESTR, VARIANT*) { return E_NOTIMPL; }

} // namespace lz::bridge
