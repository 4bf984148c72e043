// The library and type-information objects over parsed library contents.
#pragma once

#include "platform/com/interfaces.h"
#include "platform/com/typelib_model.h"

#include "platform/base/bstr.h"

#include <memory>
#include <string>

namespace lz::typelib {

[[nodiscard]] HRESULT MakeTypeLibrary(std::shared_ptr<const Library> contents, ITypeLib** library);
// library is the object that contains the entry (kept alive by the result); index is
// the entry's position in it, or -1 for the platform's own interfaces.
[[nodiscard]] HRESULT MakeTypeInfo(ITypeLib* library, std::shared_ptr<const Library> contents, const Entry* entry,
                                   int index, ITypeInfo** info);

// A name or documentation text for an optional output.
inline void SetText(BSTR* out, const std::u16string& text)
{
    if (out) *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Folds ASCII letters, as automation matches names.
bool SameName(std::u16string_view a, const OLECHAR* b);

} // namespace lz::typelib
