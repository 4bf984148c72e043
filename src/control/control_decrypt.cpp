// Decrypting messages and files addressed to the user's certificates.
#include "src/control/control.h"

namespace lz {

HRESULT Control::DecryptMessage(BSTR p7msg, OPTION opt, BSTR* msg) noexcept { return E_NOTIMPL; }
HRESULT Control::DecryptFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet) noexcept
{
    return E_NOTIMPL;
}

} // namespace lz
