/*
 * Gives scripts and the module read access to one X.509 certificate held through context_.
 * WrapCertificate fills a new object with its own duplicate of a context; the getters then read
 * names, serial number, dates, key usage and key-provider link from that context on each call,
 * caching nothing. Each getter first tests for a held certificate and an output pointer, since the
 * helpers below dereference the context unchecked. Names come in two forms: with the terminating
 * NUL for the Subject and Issuer properties, without it for internal use.
 */
#include "src/control/certificate.h"

#include "platform/crypt/crypt.h"
#include "src/foundation/module_member_guard.h"
#include "src/runtime/process_flags.h"

#include <vector>

namespace lz {
namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The name's X.500 text with its terminating NUL, through the two calls the
// platform's conversion asks for.
std::u16string NameWithTerminator(const CERT_NAME_BLOB& name)
{
    // With no buffer the call returns the length needed, terminating NUL included: 5 for "CN=A".
    const DWORD length = CertNameToStrW(kEncoding, &name, CERT_X500_NAME_STR, nullptr, 0);
    std::u16string text(length, u'\0');
    if (length > 0) CertNameToStrW(kEncoding, &name, CERT_X500_NAME_STR, text.data(), length);
    return text;
}

std::u16string WithoutTerminator(std::u16string text)
{
    // Removes one NUL at most, and leaves an empty text alone.
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

// The key-provider link read as the platform hands it out: size first, then the
// structure with its texts behind it in one buffer.
struct KeyProviderTexts {
    std::u16string provider;
    std::u16string container;
};
KeyProviderTexts ReadKeyProvider(PCCERT_CONTEXT context)
{
    DWORD size = 0;
    // A certificate without a key-provider link ends here with two empty texts, so get_CSP and
    // get_KeyContainer then succeed with an empty string.
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) || size == 0)
        return {};
    // Rounded up to whole max_align_t units, so that the structure read from the buffer is
    // properly aligned. With 16-byte units a size of 100 takes 7 of them, 112 bytes.
    std::vector<std::max_align_t> buffer((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
    if (!CertGetCertificateContextProperty(context, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) return {};
    // The structure's text pointers lead into this same buffer, so the texts must be copied out
    // before it is released.
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
    KeyProviderTexts texts;
    // A string must not be assigned from a null pointer; a missing name leaves the text empty.
    if (info->pwszProvName) texts.provider = info->pwszProvName;
    if (info->pwszContainerName) texts.container = info->pwszContainerName;
    return texts;
}

// Goes from UTC to local time, then to calendar fields, then to an automation date, so the result
// depends on the time zone of the machine.
DATE LocalAutomationDate(const FILETIME& utc)
{
    // A failing step leaves what it did not reach at zero; the property still succeeds.
    FILETIME local{};
    SYSTEMTIME fields{};
    DATE date = 0;
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &fields);
    // East of UTC the last second of 9999 falls in the year 10000, which no date holds:
    // the latest date it can hold stands for it, never date 0.
    if (fields.wYear > 9999) fields = SYSTEMTIME{9999, 12, 5, 31, 23, 59, 59, 0};
    // An automation date counts days from 30 December 1899 with the time of day as the fraction:
    // noon on 1 January 1900 is 2.5.
    SystemTimeToVariantTime(&fields, &date);
    return date;
}

[[nodiscard]] HRESULT SetText(std::u16string_view text, BSTR* out)
{
    // The explicit length keeps a NUL inside the text, which is how the Subject and Issuer
    // properties keep their terminator: "CN=A" becomes a BSTR of length 5.
    BSTR allocated = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // On failure *out is left untouched, so the caller's variable keeps its earlier value.
    if (!allocated) return E_OUTOFMEMORY;
    *out = allocated;
    return S_OK;
}

} // namespace

std::span<const InterfaceEntry<Certificate>> Certificate::Interfaces()
{
    static constexpr InterfaceEntry<Certificate> table[] = {
        Answer<Certificate, ICertificate>(),
        Answer<Certificate, IDispatch>(),
        Answer<Certificate, ISupportErrorInfo>(),
        Answer<Certificate, IObjectSafety>(),
    };
    return table;
}

void Certificate::SafetyOptionsChanged(DWORD options) { HostSafetyOptions = options; }

HRESULT WrapCertificate(PCCERT_CONTEXT context, LONG languageFlag, LONG locationFlag, ComPtr<Certificate>& result)
{
    // Cleared first, so a failed creation leaves the caller with null and not with an earlier
    // certificate.
    result.reset();
    ComPtr<Certificate> created;
    if (const HRESULT hr = MakeObject<Certificate>(created); FAILED(hr)) return hr;
    created->languageFlag_ = languageFlag;
    created->locationFlag_ = locationFlag;
    // The object holds its own reference; the caller still has to release the context it passed
    // in.
    created->context_ = DuplicateContext(context);
    result = std::move(created);
    return S_OK;
}

std::u16string NameText(const CERT_NAME_BLOB& name) { return WithoutTerminator(NameWithTerminator(name)); }

// The store keeps both texts as CertNameToStrW gives them, so the filter parses nothing.
std::u16string Certificate::SubjectText() const { return CertificateSubjectText(context_.get()); }

std::u16string Certificate::IssuerText() const { return CertificateIssuerText(context_.get()); }

// Bytes 34 82 FF lose the FF, because 82 has its top bit set, and give "8234"; bytes 7F FF keep it
// and give "ff7f". Leading zero bytes stay, and an empty span gives an empty text.
std::u16string SerialNumberHex(std::span<const BYTE> bytes)
{
    // The most significant byte is the last one.
    std::size_t remaining = bytes.size();
    while (remaining > 1 && bytes[remaining - 1] == 0xFF && (bytes[remaining - 2] & 0x80) != 0) --remaining;
    static constexpr char16_t digits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(2 * remaining);
    // The test comes before the decrement, so the unsigned index still visits 0 and then stops
    // without wrapping into the body.
    for (std::size_t index = remaining; index-- > 0;) {
        text.push_back(digits[bytes[index] >> 4]);
        text.push_back(digits[bytes[index] & 0x0F]);
    }
    return text;
}

std::u16string Certificate::SerialNumberText() const
{
    const CRYPT_INTEGER_BLOB serial = CertificateSerialNumber(context_.get());
    return SerialNumberHex({serial.pbData, serial.cbData});
}

std::u16string Certificate::CspText() const { return ReadKeyProvider(context_.get()).provider; }

// Cuts the value out of the subject's text instead of decoding the name again. From C=DE, CN="Unit
// 1, East", O=X it returns Unit 1, East.
HRESULT Certificate::get_CommonName(BSTR* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    return GuardMember([&] {
        const std::u16string subject = SubjectText();
        const std::size_t found = subject.find(u"CN=");
        // A subject without a common name is no error: the result is S_OK with an empty string.
        if (found == std::u16string::npos) return SetText({}, pVal);
        std::size_t start = found + 3;
        char16_t closing = u',';
        if (start < subject.size() && subject[start] == u'"') {
            // A quoted value may contain commas, so it ends at the next quote, and the opening one
            // is skipped.
            closing = u'"';
            ++start;
        }
        const std::size_t end = subject.find(closing, start);
        // Without a closing character the value runs to the end of the subject, as when CN is the
        // last part.
        return SetText(std::u16string_view(subject).substr(start, end == std::u16string::npos ? end : end - start),
                       pVal);
    });
}

HRESULT Certificate::get_Subject(BSTR* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    // Carries the terminating NUL that SubjectText drops, so a direct comparison of the two texts
    // fails by that one character.
    return GuardMember([&] { return SetText(NameWithTerminator(context_->pCertInfo->Subject), pVal); });
}

HRESULT Certificate::get_Issuer(BSTR* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    return GuardMember([&] { return SetText(NameWithTerminator(context_->pCertInfo->Issuer), pVal); });
}

HRESULT Certificate::get_CSP(BSTR* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    return GuardMember([&] { return SetText(ReadKeyProvider(context_.get()).provider, pVal); });
}

HRESULT Certificate::get_KeyContainer(BSTR* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    return GuardMember([&] { return SetText(ReadKeyProvider(context_.get()).container, pVal); });
}

HRESULT Certificate::get_SerialNumber(BSTR* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    return GuardMember([&] { return SetText(SerialNumberText(), pVal); });
}

HRESULT Certificate::get_ValidFrom(DATE* pVal) noexcept
{
    // An empty object gives the same E_POINTER as a null output pointer. No guard follows, since
    // the date conversion allocates nothing and does not throw.
    if (!context_ || !pVal) return E_POINTER;
    *pVal = LocalAutomationDate(context_->pCertInfo->NotBefore);
    return S_OK;
}

HRESULT Certificate::get_ValidTo(DATE* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    *pVal = LocalAutomationDate(context_->pCertInfo->NotAfter);
    return S_OK;
}

HRESULT Certificate::get_KeyUsage(KEY_USAGE_TYPE* pVal) noexcept
{
    if (!context_ || !pVal) return E_POINTER;
    // One byte: the decipher-only bit of the second byte is never reported.
    BYTE usage = 0;
    // The call also fails when the certificate states no key usage, so 0 stands for both that and
    // an error.
    if (!CertGetIntendedKeyUsage(kEncoding, context_->pCertInfo, &usage, 1)) usage = 0;
    *pVal = static_cast<KEY_USAGE_TYPE>(usage);
    return S_OK;
}

} // namespace lz
