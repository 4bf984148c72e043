// The library and type-information objects over parsed library contents.
#pragma once

#include "platform/com/interfaces.h"
#include "platform/com/typelib_model.h"

#include "platform/base/bstr.h"

#include <atomic>
#include <memory>
#include <string>

namespace lz::typelib {

[[nodiscard]] HRESULT MakeTypeLibrary(std::shared_ptr<const Library> contents, ITypeLib** library);
// library is the object that contains the entry (kept alive by the result); index is
// the entry's position in it, or -1 for the platform's own interfaces.
[[nodiscard]] HRESULT MakeTypeInfo(ITypeLib* library, std::shared_ptr<const Library> contents, const Entry* entry,
                                   int index, ITypeInfo** info);

// IUnknown of a library or type-information object, answering one interface.
// The server's type cache shares these objects between apartments, so the count is
// atomic. Derived is the final class; it names this base a friend if its destructor
// is private.
template <class Derived, class Interface>
class SharedTypeObject : public Interface {
public:
    explicit SharedTypeObject(const IID& iid) : iid_(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != iid_) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

private:
    const IID& iid_;
    std::atomic<ULONG> references_{1};
};

// A name or documentation text for an optional output.
inline void SetText(BSTR* out, const std::u16string& text)
{
    if (out) *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Folds ASCII letters, as automation matches names.
bool SameName(std::u16string_view a, const OLECHAR* b);

} // namespace lz::typelib
