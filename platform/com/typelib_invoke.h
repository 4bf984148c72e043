// Late-bound calls through type information: argument conversion, defaults and the
// error record's passage into EXCEPINFO.
#pragma once

#include "platform/com/interfaces.h"
#include "platform/com/typelib_model.h"

namespace lz::typelib {

[[nodiscard]] HRESULT InvokeMember(const Library& library, const Entry& entry, void* object, MEMBERID member,
                                   WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError);

} // namespace lz::typelib
