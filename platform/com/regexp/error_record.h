// The error record that a failing member of the regular-expression object posts
// for its scripting caller.
#pragma once

#include "platform/base/types.h"

namespace lz::regexp {

// Posts a record with `description` for IRegExp on the calling thread and
// returns `code`. A record that cannot be made leaves only the code.
[[nodiscard]] HRESULT ReportFailure(HRESULT code, const char16_t* description);

} // namespace lz::regexp
