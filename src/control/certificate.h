// The certificate object: one X.509 certificate held through its own duplicate of
// a certificate context, or none when a script created it empty.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/crypt/handles.h"
#include "runtime/LumenaZem.h"
#include "src/runtime/dispatch.h"
#include "src/runtime/module_state.h"

#include <span>
#include <string>

namespace lz {

enum class GuardedMember; // src/consent/prompt_catalogue.h

class Certificate;

// A new certificate object with its own duplicate of `context` and the two flags;
// `result` receives its only reference.
[[nodiscard]] HRESULT WrapCertificate(PCCERT_CONTEXT context, LONG languageFlag, LONG locationFlag,
                                      ComPtr<Certificate>& result);

class Certificate : public Implements<DispatchOf<ICertificate>, SupportErrorInfoOf<ICertificate>, ObjectSafety>,
                    public CountedIn<ModuleLockCount> {
public:
    // Finds the object behind an interface of it (ObjectCast), for the module only.
    static constexpr IID kObjectIid = MakeGuid("6B1E0F43-7C52-4D0A-9E61-2F8B3C4D5A01");
    static std::span<const InterfaceEntry<Certificate>> Interfaces();

    HRESULT STDMETHODCALLTYPE get_CommonName(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Issuer(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_CSP(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_KeyContainer(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_ValidFrom(DATE* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_ValidTo(DATE* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_KeyUsage(KEY_USAGE_TYPE* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE SignMessage(BSTR msg, OPTION opt, BSTR* signout) noexcept override;
    HRESULT STDMETHODCALLTYPE CreateFromStream(BSTR stream) noexcept override;
    HRESULT STDMETHODCALLTYPE GetEncodedCert(CERT_ENCODING enc, BSTR* certEnc) noexcept override;
    HRESULT STDMETHODCALLTYPE Verify(LONG checkCRL, LONG* ret) noexcept override;
    HRESULT STDMETHODCALLTYPE View() noexcept override;
    HRESULT STDMETHODCALLTYPE Remove() noexcept override;
    HRESULT STDMETHODCALLTYPE ExportPKCS12(BSTR password, PKCS12_OPTION opt, BSTR fileName,
                                           BSTR* outFileName) noexcept override;
    HRESULT STDMETHODCALLTYPE SignLogonData(BSTR msg, OPTION opt, BSTR* signout) noexcept override;
    HRESULT STDMETHODCALLTYPE SignFile(BSTR fn, OPTION opt, BSTR* signout) noexcept override;
    HRESULT STDMETHODCALLTYPE SignFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt,
                                         VARIANT_BOOL* bRet) noexcept override;
    HRESULT STDMETHODCALLTYPE RemoveEx(VARIANT_BOOL bFlag) noexcept override;
    HRESULT STDMETHODCALLTYPE ExportPKCS12Ex(BSTR password, PKCS12_OPTION opt, BSTR fileName, VARIANT_BOOL bFlag,
                                             BSTR* outFileName) noexcept override;

    // The held certificate, null when the object is empty. The object keeps it.
    PCCERT_CONTEXT Context() const { return context_.get(); }
    LONG LanguageFlag() const { return languageFlag_; }
    // Nonzero when the certificate was listed from a local machine store.
    LONG LocationFlag() const { return locationFlag_; }

    // Readers for the module's own use; each needs a held certificate.
    // The X.500 text of the subject or issuer, without the terminating NUL that
    // the scripting properties carry.
    std::u16string SubjectText() const;
    std::u16string IssuerText() const;
    // Lower-case hexadecimal, most significant byte first, redundant 0xFF dropped.
    std::u16string SerialNumberText() const;
    // The key provider's name; empty when the certificate has no key-provider link.
    std::u16string CspText() const;

private:
    // Through the bridge, the member's first use of this certificate's key on a
    // connection asks (a failure: refused); otherwise S_OK.
    [[nodiscard]] HRESULT ConfirmKeyForSite(GuardedMember member) const;

protected:
    Certificate() = default;
    ~Certificate() = default;
    // The host's options reach the host guard.
    void SafetyOptionsChanged(DWORD options) override;

private:
    friend HRESULT WrapCertificate(PCCERT_CONTEXT, LONG, LONG, ComPtr<Certificate>&);

    CertContextPtr context_;
    LONG languageFlag_ = 0;
    LONG locationFlag_ = 0;
};

// The X.500 text of a name as the Subject and Issuer properties show it, without
// their terminating NUL.
std::u16string NameText(const CERT_NAME_BLOB& name);

// A serial number kept least significant byte first as lower-case hexadecimal, most
// significant first, after dropping each leading 0xFF whose next byte has its top
// bit set (while more than one byte remains).
std::u16string SerialNumberHex(std::span<const BYTE> leastSignificantFirst);

// The issuer of `context` in the current user's intermediate store, or in the local
// machine's (read-only, which sets StoreReadOnly) when the user's cannot be opened.
// Null when none is found; the caller owns the result.
CertContextPtr FindIssuer(PCCERT_CONTEXT context);

} // namespace lz
