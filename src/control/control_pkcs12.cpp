// Importing and checking PKCS#12 files.
#include "src/control/control.h"

namespace lz {

HRESULT Control::ImportPKCS12(VARIANT fileName, VARIANT password, VARIANT opt, ICertificate** cert) noexcept
{
    return E_NOTIMPL;
}
HRESULT Control::ImportPKCS12Ex(BSTR fileName, BSTR password, VARIANT opt, VARIANT_BOOL bFlag,
                                ICertificate** cert) noexcept
{
    return E_NOTIMPL;
}
HRESULT Control::CheckPKCS12(BSTR pkcs12FileName, BSTR password, VARIANT_BOOL* bRet) noexcept { return E_NOTIMPL; }

} // namespace lz
