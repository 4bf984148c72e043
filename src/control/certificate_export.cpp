// Backing up the certificate with its private key to a PKCS#12 file.
#include "src/control/certificate.h"

namespace lz {

HRESULT Certificate::ExportPKCS12(BSTR password, PKCS12_OPTION opt, BSTR fileName, BSTR* outFileName) noexcept
{
    return E_NOTIMPL;
}
HRESULT Certificate::ExportPKCS12Ex(BSTR password, PKCS12_OPTION opt, BSTR fileName, VARIANT_BOOL bFlag,
                                    BSTR* outFileName) noexcept
{
    return E_NOTIMPL;
}

} // namespace lz
