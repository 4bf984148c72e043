// The description of the thread's current error record, for test messages and checks.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"

#include <string>

namespace lz::test {

// Empty when there is no record. Reading a record takes it from the thread; keep
// puts it back for later looks.
inline std::u16string ErrorDescription(bool keep = false)
{
    ComPtr<IErrorInfo> record;
    if (GetErrorInfo(0, record.out()) != S_OK || !record) return {};
    Bstr description;
    static_cast<void>(record->GetDescription(description.out()));
    if (keep) static_cast<void>(SetErrorInfo(0, record.get()));
    return std::u16string(description.view());
}

} // namespace lz::test
