#include "src/control/cert_enroll.h"

namespace lz {

std::span<const InterfaceEntry<CertEnroll>> CertEnroll::Interfaces()
{
    static constexpr InterfaceEntry<CertEnroll> table[] = {
        Answer<CertEnroll, ICertEnroll>(IID_ICertEnroll),
        Answer<CertEnroll, IDispatch>(IID_IDispatch),
        Answer<CertEnroll, ISupportErrorInfo>(IID_ISupportErrorInfo),
        Answer<CertEnroll, IObjectSafety>(IID_IObjectSafety),
    };
    return table;
}

HRESULT CertEnroll::get_ProviderName(BSTR* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_ProviderName(BSTR newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_ProviderType(LONG* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_ProviderType(LONG newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_GenKeyFlags(LONG* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_GenKeyFlags(LONG newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_UseExistingKeySet(LONG* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_UseExistingKeySet(LONG newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_ContainerName(BSTR* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_ContainerName(BSTR newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_HashAlgorithm(BSTR* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_HashAlgorithm(BSTR newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_KeySpec(LONG* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_KeySpec(LONG newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_DeleteRequestCert(LONG* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_DeleteRequestCert(LONG newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::get_WriteCertToCSP(LONG* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::put_WriteCertToCSP(LONG newVal) { return E_NOTIMPL; }
HRESULT CertEnroll::enumProviders(LONG dwIndex, LONG dwFlags, BSTR* pbstrProvName) { return E_NOTIMPL; }
HRESULT CertEnroll::createPKCS10(BSTR DNName, BSTR Usage, BSTR* pPKCS10) { return E_NOTIMPL; }
HRESULT CertEnroll::acceptPKCS7(BSTR PKCS7) { return E_NOTIMPL; }
HRESULT CertEnroll::Reset() { return E_NOTIMPL; }
HRESULT CertEnroll::GetImportPath(BSTR bstrfilename, BSTR* filepath) { return E_NOTIMPL; }
HRESULT CertEnroll::Version(BSTR* pVal) { return E_NOTIMPL; }
HRESULT CertEnroll::GetExportPath(BSTR bstrfilename, BSTR* filepath) { return E_NOTIMPL; }

} // namespace lz
