/*
 * Backs the scriptable enrollment object: a page puts settings, asks for a certificate request and
 * hands in the reply. The puts fill settings_, and createPKCS10 and acceptPKCS7 read it at the
 * moment they are called, so the settings have to be in place first. enumProviders answers from
 * providerList_, a cache tied to the provider type that is emptied when the type changes or Reset
 * runs. When a reply could install a root certificate, a consent callback travels along with it.
 * Text results are newly allocated BSTRs that the caller frees.
 */
#include "src/control/cert_enroll.h"

#include "src/consent/prompt_catalogue.h"
#include "src/control/certificate.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/module_member_guard.h"
#include "src/lifecycle/certificate_acceptance.h"
#include "src/lifecycle/enrollment_request.h"

#include <string>

namespace lz {
namespace {

// Another enumeration result than S_OK that counts as success: the index is past the last entry.
constexpr HRESULT kNoMoreProviders = 0x103;

[[nodiscard]] HRESULT GetText(const std::u16string& setting, BSTR* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = SysAllocStringLen(setting.data(), static_cast<UINT>(setting.size()));
    // An empty setting still yields an allocated BSTR of length zero, so null here means that the
    // allocation failed.
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

// A text setting keeps the text up to its first zero character.
[[nodiscard]] HRESULT PutText(std::u16string& setting, BSTR newVal)
{
    // The assignment can throw, and the put members that call this are noexcept, so the work runs
    // inside the guard.
    return GuardMember([&] {
        const std::u16string_view text = ScriptText(newVal).view();
        // Without a zero character find gives npos, and substr then keeps the whole text.
        setting.assign(text.substr(0, text.find(u'\0')));
        return S_OK;
    });
}

// The SHA-1 thumbprint as certificate viewers show it: upper-case byte pairs
// separated by spaces.
std::u16string ThumbprintText(PCCERT_CONTEXT certificate)
{
    // A SHA-1 hash has 20 bytes, which makes a text of 59 characters: 40 digits and 19 spaces.
    BYTE hash[20] = {};
    DWORD size = sizeof hash;
    // A failed lookup gives an empty text; the root prompt is then still shown, with an empty
    // thumbprint.
    if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size)) return {};
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (DWORD index = 0; index < size; ++index) {
        if (index > 0) text.push_back(u' ');
        // High half first: the bytes 0x0A 0xF3 become "0A F3".
        text.push_back(digits[hash[index] >> 4]);
        text.push_back(digits[hash[index] & 0x0F]);
    }
    return text;
}

// A page may not make this machine trust an authority without the user's word.
HRESULT ConfirmRootInstall(PCCERT_CONTEXT certificate)
{
    // NameText leaves out the terminating NUL that the Subject property of a certificate object
    // carries.
    const std::u16string subject = NameText(certificate->pCertInfo->Subject);
    const std::u16string thumbprint = ThumbprintText(certificate);
    return Confirm(GuardedPrompt::InstallRoot, {.subject = subject, .path = {}, .thumbprint = thumbprint});
}

[[nodiscard]] HRESULT GetNumber(LONG setting, LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = setting;
    return S_OK;
}

[[nodiscard]] HRESULT PutNumber(LONG& setting, LONG newVal)
{
    // Any LONG is stored as given, negative values included; no range is checked here.
    setting = newVal;
    return S_OK;
}

} // namespace

std::span<const InterfaceEntry<CertEnroll>> CertEnroll::Interfaces()
{
    static constexpr InterfaceEntry<CertEnroll> table[] = {
        Answer<CertEnroll, ICertEnroll>(),
        Answer<CertEnroll, IDispatch>(),
        Answer<CertEnroll, ISupportErrorInfo>(),
        Answer<CertEnroll, IObjectSafety>(),
    };
    // The table is static, so the returned span stays valid after the call.
    return table;
}

// A get and a put for each setting. A put of ProviderType is written out below,
// since it also decides whether the cached provider names stay.
#define LZ_TEXT_SETTING(Name, field)                                                                                   \
    HRESULT CertEnroll::get_##Name(BSTR* pVal) noexcept                                                                \
    {                                                                                                                  \
        return GetText(settings_.field, pVal);                                                                         \
    }                                                                                                                  \
    HRESULT CertEnroll::put_##Name(BSTR newVal) noexcept                                                               \
    {                                                                                                                  \
        return PutText(settings_.field, newVal);                                                                       \
    }
// Split from the put so that ProviderType can take the generated get and still have its own put.
#define LZ_NUMBER_GET(Name, field)                                                                                     \
    HRESULT CertEnroll::get_##Name(LONG* pVal) noexcept                                                                \
    {                                                                                                                  \
        return GetNumber(settings_.field, pVal);                                                                       \
    }
// Expands LZ_NUMBER_GET, which must therefore still be defined wherever this macro is used.
#define LZ_NUMBER_SETTING(Name, field)                                                                                 \
    LZ_NUMBER_GET(Name, field)                                                                                         \
    HRESULT CertEnroll::put_##Name(LONG newVal) noexcept                                                               \
    {                                                                                                                  \
        return PutNumber(settings_.field, newVal);                                                                     \
    }

// The first argument is pasted onto get_ and put_, so KeySpec yields get_KeySpec and put_KeySpec,
// which the class has to declare. The second names a member of settings_, which is how Reset
// reaches them all.
LZ_TEXT_SETTING(ProviderName, providerName)
LZ_TEXT_SETTING(ContainerName, containerName)
LZ_TEXT_SETTING(HashAlgorithm, hashAlgorithm)
LZ_NUMBER_GET(ProviderType, providerType)
LZ_NUMBER_SETTING(GenKeyFlags, genKeyFlags)
LZ_NUMBER_SETTING(UseExistingKeySet, useExistingKeySet)
LZ_NUMBER_SETTING(KeySpec, keySpec)
LZ_NUMBER_SETTING(DeleteRequestCert, deleteRequestCert)
LZ_NUMBER_SETTING(WriteCertToCSP, writeCertToCsp)

#undef LZ_NUMBER_SETTING
#undef LZ_NUMBER_GET
#undef LZ_TEXT_SETTING

HRESULT CertEnroll::put_ProviderType(LONG newVal) noexcept
{
    // The cached names belong to the old type.
    if (newVal != settings_.providerType) providerList_.Clear();
    // Putting the same type again keeps the cache: 1 over 1 leaves the names, 24 over 1 drops
    // them.
    return PutNumber(settings_.providerType, newVal);
}

// A caller counts dwIndex upwards and stops at the first result that is not S_OK.
HRESULT CertEnroll::enumProviders(LONG dwIndex, LONG /*dwFlags*/, BSTR* pbstrProvName) noexcept
{
    if (!pbstrProvName) return E_POINTER;
    *pbstrProvName = nullptr;
    return GuardMember([&] {
        const std::string* name =
            providerList_.Entry(static_cast<DWORD>(settings_.providerType), static_cast<DWORD>(dwIndex));
        // The output is still null here. Since 0x103 passes a SUCCEEDED test, a loop that checks
        // only for failure would not end.
        if (!name) return kNoMoreProviders;
        *pbstrProvName = WidenAnsi(name->c_str()).detach();
        return S_OK;
    });
}

HRESULT CertEnroll::createPKCS10(BSTR /*DNName*/, BSTR /*Usage*/, BSTR* pPKCS10) noexcept
{
    if (!pPKCS10) return E_POINTER;
    *pPKCS10 = nullptr;
    return GuardMember([&] {
        // Owns the text until detach, so an early return frees it and leaves *pPKCS10 null.
        Bstr request;
        if (const HRESULT hr = CreateEnrollmentRequest(settings_, request); FAILED(hr)) return hr;
        *pPKCS10 = request.detach();
        return S_OK;
    });
}

HRESULT CertEnroll::acceptPKCS7(BSTR PKCS7) noexcept
{
    return GuardMember([&] {
        // Stays empty when no question is due; the callee receives it either way.
        RootInstallConsent askBeforeRoot;
        // The question is not put here: the function is only handed over, to be called with the
        // root certificate concerned.
        if (Asks(GuardedMember::AcceptPKCS7, Question::BeforeActing)) askBeforeRoot = ConfirmRootInstall;
        // Any nonzero setting counts as true, -1 as well as 1.
        return AcceptCertificateReply(PKCS7, settings_.writeCertToCsp != 0, askBeforeRoot);
    });
}

HRESULT CertEnroll::Reset() noexcept
{
    settings_ = EnrollSettings{};
    // Cleared directly, because assigning settings_ bypasses put_ProviderType and its own clearing
    // of the list.
    providerList_.Clear();
    return S_OK;
}

HRESULT CertEnroll::Version(BSTR* pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = SysAllocString(u"1007");
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

} // namespace lz
