/*
 * Converts the thread's last error, so call it before another platform call replaces it.
 */
#include "src/foundation/result_codes.h"

#include "platform/base/lasterror.h"

namespace lz {

HRESULT ResultFromLastError()
{
    return ResultFromPlatformError(GetLastError());
}

} // namespace lz
