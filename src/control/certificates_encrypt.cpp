// Encrypting text and files to every certificate of the collection.
#include "src/control/certificates.h"

namespace lz {

HRESULT Certificates::EncryptMessage(BSTR msg, OPTION opt, BSTR* val) noexcept { return E_NOTIMPL; }
HRESULT Certificates::EncryptFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet) noexcept
{
    return E_NOTIMPL;
}

} // namespace lz
