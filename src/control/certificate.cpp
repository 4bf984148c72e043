#include "src/control/certificate.h"

#include "src/server/process_flags.h"

namespace lz {

std::span<const InterfaceEntry<Certificate>> Certificate::Interfaces()
{
    static constexpr InterfaceEntry<Certificate> table[] = {
        Answer<Certificate, ICertificate>(IID_ICertificate),
        Answer<Certificate, IDispatch>(IID_IDispatch),
        Answer<Certificate, ISupportErrorInfo>(IID_ISupportErrorInfo),
        Answer<Certificate, IObjectSafety>(IID_IObjectSafety),
    };
    return table;
}

void Certificate::SafetyOptionsChanged(DWORD options) { HostSafetyOptions = options; }

HRESULT Certificate::get_CommonName(BSTR* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_Subject(BSTR* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_Issuer(BSTR* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_CSP(BSTR* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_KeyContainer(BSTR* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_SerialNumber(BSTR* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_ValidFrom(DATE* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_ValidTo(DATE* pVal) { return E_NOTIMPL; }
HRESULT Certificate::get_KeyUsage(KEY_USAGE_TYPE* pVal) { return E_NOTIMPL; }
HRESULT Certificate::SignMessage(BSTR msg, OPTION opt, BSTR* signout) { return E_NOTIMPL; }
HRESULT Certificate::CreateFromStream(BSTR stream) { return E_NOTIMPL; }
HRESULT Certificate::GetEncodedCert(CERT_ENCODING enc, BSTR* certEnc) { return E_NOTIMPL; }
HRESULT Certificate::Verify(LONG checkCRL, LONG* ret) { return E_NOTIMPL; }
HRESULT Certificate::View() { return E_NOTIMPL; }
HRESULT Certificate::Remove() { return E_NOTIMPL; }
HRESULT Certificate::ExportPKCS12(BSTR password, PKCS12_OPTION opt, BSTR fileName, BSTR* outFileName)
{
    return E_NOTIMPL;
}
HRESULT Certificate::SignLogonData(BSTR msg, OPTION opt, BSTR* signout) { return E_NOTIMPL; }
HRESULT Certificate::SignFile(BSTR fn, OPTION opt, BSTR* signout) { return E_NOTIMPL; }
HRESULT Certificate::SignFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt, VARIANT_BOOL* bRet)
{
    return E_NOTIMPL;
}
HRESULT Certificate::RemoveEx(VARIANT_BOOL bFlag) { return E_NOTIMPL; }
HRESULT Certificate::ExportPKCS12Ex(BSTR password, PKCS12_OPTION opt, BSTR fileName, VARIANT_BOOL bFlag,
                                    BSTR* outFileName)
{
    return E_NOTIMPL;
}

} // namespace lz
