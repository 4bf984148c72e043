// One late-bound call through IDispatch::Invoke, as a script makes it.
#pragma once

#include "platform/com/interfaces.h"
#include "platform/com/variant.h"

#include <span>
#include <string>

namespace lz::host {

// A failed call as the script sees it: the code and the error record's text
// (empty when the call left none).
struct CallFailure {
    HRESULT code = S_OK;
    std::u16string description;
};

// Calls `member` with `arguments` in the order the script gave them (only as many
// as given, so that the member's defaults apply to the rest). A put passes its one
// argument as the named argument DISPID_PROPERTYPUT. When the member raised an
// exception, the failure carries the member's own code and text.
[[nodiscard]] HRESULT InvokeMember(IDispatch* object, DISPID member, WORD flags, std::span<Variant> arguments,
                                   Variant& result, CallFailure& failure);

// The identifier of a member name (any letter case, as the object matches it).
[[nodiscard]] HRESULT MemberId(IDispatch* object, std::u16string_view name, DISPID& id);

} // namespace lz::host
