// The control: the object a page script creates first, as OrvakZem or OrvakZemExt.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "runtime/LumenaZem.h"
#include "src/control/cert_enroll.h"
#include "src/control/cert_filter.h"
#include "src/control/store_holder.h"
#include "src/runtime/dispatch.h"
#include "src/runtime/module_state.h"

#include <memory>
#include <span>
#include <string_view>

namespace lz {

// One implementation for both classes: it answers both interfaces, and its
// IDispatch is that of IOrvakZem.
class Control : public Implements<DispatchOf<IOrvakZem, IOrvakZemExt>, ObjectSafety, IPersistPropertyBag>,
                public CountedIn<ModuleLockCount> {
public:
    static std::span<const InterfaceEntry<Control>> Interfaces();

    // IOrvakZem
    HRESULT STDMETHODCALLTYPE get_Filter(ICertFilter** pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_MyCertificates(ICertificates** Certs) noexcept override;
    HRESULT STDMETHODCALLTYPE get_RootCertificates(ICertificates** pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_CACertificates(ICertificates** pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_OtherCertificates(ICertificates** pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE ImportPKCS12(VARIANT fileName, VARIANT password, VARIANT opt,
                                           ICertificate** cert) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Version(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE DecryptFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt,
                                            VARIANT_BOOL* bRet) noexcept override;
    HRESULT STDMETHODCALLTYPE DecryptMessage(BSTR p7msg, OPTION opt, BSTR* msg) noexcept override;
    HRESULT STDMETHODCALLTYPE VerifySignature(BSTR msg, BSTR sign, OPTION opt,
                                              ICertificate** signers) noexcept override;
    HRESULT STDMETHODCALLTYPE get_LangCode(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_LangCode(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_CertEnroll(ICertEnroll** pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE GetExportPath(BSTR bstrfilename, BSTR* filepath) noexcept override;
    HRESULT STDMETHODCALLTYPE CheckPKCS12(BSTR pkcs12FileName, BSTR password, VARIANT_BOOL* bRet) noexcept override;
    HRESULT STDMETHODCALLTYPE ImportPKCS12Ex(BSTR fileName, BSTR password, VARIANT opt, VARIANT_BOOL bFlag,
                                             ICertificate** cert) noexcept override;
    HRESULT STDMETHODCALLTYPE SignMessageByKey(BSTR ProviderName, BSTR ContainerName, ALGORITHM_ID algID, BSTR msg,
                                               OPTION opt, LONG lProviderType, LONG lKeySpec,
                                               BSTR* signout) noexcept override;

    // IPersistPropertyBag (control_property_bag.cpp)
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;

    // 0 for Chinese (the initial value), 1 for English.
    LONG LanguageFlag() const { return languageFlag_; }
    // The personal store's holder, created as MyCertificates creates it.
    [[nodiscard]] HRESULT MyStore(StoreHolder*& holder);

protected:
    Control() = default;
    // The holders go in a fixed order: personal, address book, intermediate, root.
    ~Control();
    // The host's options reach the host guard.
    void SafetyOptionsChanged(DWORD options) override;

private:
    // The holder of that store, created with the location and language in force at
    // its first use.
    [[nodiscard]] HRESULT Holder(std::unique_ptr<StoreHolder>& holder, std::string_view storeName, bool& created);
    // A store getter: opens or reloads the store and lists what the filter accepts.
    [[nodiscard]] HRESULT ReadStore(std::unique_ptr<StoreHolder>& holder, std::string_view storeName,
                                    ICertificates** result);

    LONG languageFlag_ = 0;
    ComPtr<CertFilter> filter_;     // created on the first read of Filter
    ComPtr<CertEnroll> enrollment_; // created on the first read of CertEnroll
    Bstr confirmedImportFile_;      // the PKCS#12 file whose import the user last confirmed
    std::unique_ptr<StoreHolder> myStore_;          // "MY"
    std::unique_ptr<StoreHolder> addressBookStore_; // "AddressBook"
    std::unique_ptr<StoreHolder> caStore_;          // "CA"
    std::unique_ptr<StoreHolder> rootStore_;        // "ROOT"
};

} // namespace lz
