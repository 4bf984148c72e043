// The enrollment object: its settings, the request and the acceptance of the
// authority's reply.
#pragma once

#include "platform/com/object.h"
#include "runtime/LumenaZem.h"
#include "src/lifecycle/enroll_settings.h"
#include "src/lifecycle/provider_list.h"
#include "src/runtime/dispatch.h"
#include "src/runtime/module_state.h"

#include <span>

namespace lz {

// Property values have no effect until a later call reads them, so a script sets them before
// createPKCS10 or acceptPKCS7. The path dialogs are the exception to this flow: they use none of
// the object's state.
class CertEnroll : public Implements<DispatchOf<ICertEnroll>, SupportErrorInfoOf<ICertEnroll>, ObjectSafety>,
                   public CountedIn<ModuleLockCount> {
public:
    static std::span<const InterfaceEntry<CertEnroll>> Interfaces();

    HRESULT STDMETHODCALLTYPE get_ProviderName(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_ProviderName(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_ProviderType(LONG* pVal) noexcept override;
    // Unlike the other puts, a changed value also empties the provider list, so an enumeration
    // under way has to start again at index 0.
    HRESULT STDMETHODCALLTYPE put_ProviderType(LONG newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_GenKeyFlags(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_GenKeyFlags(LONG newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_UseExistingKeySet(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_UseExistingKeySet(LONG newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_ContainerName(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_ContainerName(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_HashAlgorithm(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_HashAlgorithm(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_KeySpec(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_KeySpec(LONG newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_DeleteRequestCert(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_DeleteRequestCert(LONG newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_WriteCertToCSP(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_WriteCertToCSP(LONG newVal) noexcept override;
    // Called with 0, 1, 2 and so on until it returns 0x103 with a null name. That value is a
    // success code, so a FAILED test alone does not end the loop.
    HRESULT STDMETHODCALLTYPE enumProviders(LONG dwIndex, LONG dwFlags, BSTR* pbstrProvName) noexcept override;
    HRESULT STDMETHODCALLTYPE createPKCS10(BSTR DNName, BSTR Usage, BSTR* pPKCS10) noexcept override;
    HRESULT STDMETHODCALLTYPE acceptPKCS7(BSTR PKCS7) noexcept override;
    // Values put earlier are lost and must be put again before the next request.
    HRESULT STDMETHODCALLTYPE Reset() noexcept override;
    HRESULT STDMETHODCALLTYPE GetImportPath(BSTR bstrfilename, BSTR* filepath) noexcept override;
    HRESULT STDMETHODCALLTYPE Version(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE GetExportPath(BSTR bstrfilename, BSTR* filepath) noexcept override;

    // A reference to the live record, not a snapshot: later puts and Reset show through it, and it
    // must not outlive the object.
    const EnrollSettings& Settings() const { return settings_; }

protected:
    // Protected, so outside code can neither declare an object directly nor delete one past its
    // reference count.
    CertEnroll() = default;
    ~CertEnroll() = default;

private:
    EnrollSettings settings_;
    // The names of the providers of ProviderType, filled by enumProviders.
    ProviderList providerList_;
};

} // namespace lz
