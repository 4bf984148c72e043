// The <param> values of an HTML object tag, as a browser hands them to the control it
// creates: a read-only property bag whose names match without regard to case.
#pragma once

#include "platform/com/object.h"

#include <string>
#include <vector>

namespace lz::bridge {

class ParamBag : public Implements<IPropertyBag> {
public:
    static std::span<const InterfaceEntry<ParamBag>> Interfaces();

    // The value converted to the type the control asks for (its text when it asks for
    // none); E_INVALIDARG for a name the tag does not hold, as a browser answers.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR property, VARIANT* value, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR property, VARIANT* value) override;

protected:
    explicit ParamBag(std::vector<std::pair<std::u16string, std::u16string>> params) : params_(std::move(params)) {}
    ~ParamBag() = default;

private:
    std::vector<std::pair<std::u16string, std::u16string>> params_; // in the tag's order; the first of a name counts
};

} // namespace lz::bridge
