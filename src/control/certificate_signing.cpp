// Signing text, logon challenges and files with the certificate's private key.
#include "src/control/certificate.h"

namespace lz {

HRESULT Certificate::SignMessage(BSTR msg, OPTION opt, BSTR* signout) noexcept { return E_NOTIMPL; }
HRESULT Certificate::SignLogonData(BSTR msg, OPTION opt, BSTR* signout) noexcept { return E_NOTIMPL; }
HRESULT Certificate::SignFile(BSTR fn, OPTION opt, BSTR* signout) noexcept { return E_NOTIMPL; }
HRESULT Certificate::SignFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet) noexcept
{
    return E_NOTIMPL;
}

} // namespace lz
