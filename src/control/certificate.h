// The certificate object. It holds no certificate yet.
#pragma once

#include "platform/com/object.h"
#include "server/LumenaZem.h"
#include "src/server/dispatch.h"
#include "src/server/module_state.h"

#include <span>

namespace lz {

class Certificate : public Implements<Dispatch<ICertificate, IID_ICertificate>, SupportErrorInfo<IID_ICertificate>,
                                      ObjectSafety>,
                    public CountedIn<ModuleLockCount> {
public:
    // Finds the object behind an interface of it (ObjectCast), for the module only.
    static constexpr IID kObjectIid = MakeGuid("6B1E0F43-7C52-4D0A-9E61-2F8B3C4D5A01");
    static std::span<const InterfaceEntry<Certificate>> Interfaces();

    HRESULT STDMETHODCALLTYPE get_CommonName(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_Issuer(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_CSP(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_KeyContainer(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ValidFrom(DATE* pVal) override;
    HRESULT STDMETHODCALLTYPE get_ValidTo(DATE* pVal) override;
    HRESULT STDMETHODCALLTYPE get_KeyUsage(KEY_USAGE_TYPE* pVal) override;
    HRESULT STDMETHODCALLTYPE SignMessage(BSTR msg, OPTION opt, BSTR* signout) override;
    HRESULT STDMETHODCALLTYPE CreateFromStream(BSTR stream) override;
    HRESULT STDMETHODCALLTYPE GetEncodedCert(CERT_ENCODING enc, BSTR* certEnc) override;
    HRESULT STDMETHODCALLTYPE Verify(LONG checkCRL, LONG* ret) override;
    HRESULT STDMETHODCALLTYPE View() override;
    HRESULT STDMETHODCALLTYPE Remove() override;
    HRESULT STDMETHODCALLTYPE ExportPKCS12(BSTR password, PKCS12_OPTION opt, BSTR fileName,
                                           BSTR* outFileName) override;
    HRESULT STDMETHODCALLTYPE SignLogonData(BSTR msg, OPTION opt, BSTR* signout) override;
    HRESULT STDMETHODCALLTYPE SignFile(BSTR fn, OPTION opt, BSTR* signout) override;
    HRESULT STDMETHODCALLTYPE SignFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt,
                                         VARIANT_BOOL* bRet) override;
    HRESULT STDMETHODCALLTYPE RemoveEx(VARIANT_BOOL bFlag) override;
    HRESULT STDMETHODCALLTYPE ExportPKCS12Ex(BSTR password, PKCS12_OPTION opt, BSTR fileName, VARIANT_BOOL bFlag,
                                             BSTR* outFileName) override;

protected:
    Certificate() = default;
    ~Certificate() = default;
    // The host's options reach the host guard.
    void SafetyOptionsChanged(DWORD options) override;
};

} // namespace lz
