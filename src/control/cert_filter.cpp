#include "src/control/cert_filter.h"

#include "platform/com/activation.h"
#include "src/control/certificate.h"
#include "src/foundation/module_member_guard.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

namespace lz {
namespace {

// A copy of the stored text; an absent text reads as the empty text.
[[nodiscard]] HRESULT ReadText(const Bstr& stored, BSTR* result)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    return GuardMember([&] {
        Bstr copy(stored.view());
        if (!copy.get()) return E_OUTOFMEMORY;
        *result = copy.detach();
        return S_OK;
    });
}

// Keeps the given text up to its first NUL; an absent text makes the property absent.
[[nodiscard]] HRESULT WriteText(Bstr& stored, BSTR given)
{
    return GuardMember([&] {
        if (!given) {
            stored = Bstr();
            return S_OK;
        }
        std::u16string_view text(given, SysStringLen(given));
        text = text.substr(0, text.find(u'\0'));
        Bstr copy(text);
        if (!copy.get()) return E_OUTOFMEMORY;
        stored = std::move(copy);
        return S_OK;
    });
}

// Texts as the literal comparisons see them: up to the first NUL.
std::u16string_view UpToNul(const char16_t* text) { return text ? std::u16string_view(text) : std::u16string_view(); }
std::u16string_view UpToNul(const Bstr& text) { return UpToNul(text.get()); }

// A set criterion: present and not empty.
bool IsSet(const Bstr& criterion) { return !UpToNul(criterion).empty(); }

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// The regular-expression object, made on first use. Null when the component cannot
// be made; nothing is kept then, so the next pattern tries again.
IRegExp* RegularExpressionObject(ComPtr<IRegExp>& kept)
{
    if (kept) return kept.get();
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"VBScript.RegExp", &clsid))) return nullptr;
    ComPtr<IRegExp> created;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IRegExp, created.outVoid())) || !created)
        return nullptr;
    kept = std::move(created);
    return kept.get();
}

// An expression the object refuses (its Pattern or its Test fails) matches nothing.
bool SearchExpression(IRegExp& regExp, std::u16string_view expression, bool ignoreCase, std::u16string_view value)
{
    const Bstr pattern(expression);
    const Bstr subject(value);
    if (!pattern.get() || !subject.get()) throw std::bad_alloc();
    if (FAILED(regExp.put_IgnoreCase(ignoreCase ? VARIANT_TRUE : VARIANT_FALSE))) return false;
    if (FAILED(regExp.put_Pattern(pattern.get()))) return false;
    VARIANT_BOOL matched = VARIANT_FALSE;
    if (FAILED(regExp.Test(subject.get(), &matched))) return false;
    return matched != VARIANT_FALSE;
}

} // namespace

bool MatchPattern(CertFilter& filter, const char16_t* pattern, const char16_t* value)
{
    if (!pattern) return true;
    if (!value) return false;
    const std::u16string_view text = UpToNul(pattern);
    const std::u16string_view subject = UpToNul(value);
    // "/" and "/c" alone have no closing delimiter of their own: they are literal.
    const bool caseSensitive = text.size() >= 2 && text.front() == u'/' && text.back() == u'/';
    const bool ignoreCase = !caseSensitive && text.size() >= 3 && text.front() == u'/' && text.ends_with(u"/c");
    if (!caseSensitive && !ignoreCase) return text == subject;

    IRegExp* regExp = RegularExpressionObject(filter.regExp_);
    if (!regExp) {
        // A silent literal comparison lists nothing and looks like an empty store: say
        // once per process what is missing.
        static std::atomic_flag warned = ATOMIC_FLAG_INIT;
        if (!warned.test_and_set())
            std::fputs("LumenaZem: the regular-expression component \"VBScript.RegExp\" is not registered; "
                       "patterns between slashes are compared literally (register lzregexp.so with lzregsvr)\n",
                       stderr);
        return text == subject;
    }
    const std::u16string_view expression = text.substr(1, text.size() - (ignoreCase ? 3 : 2));
    return SearchExpression(*regExp, expression, ignoreCase, subject);
}

bool MatchesFilter(CertFilter& filter, const Certificate& certificate)
{
    if (IsSet(filter.Subject()) && !MatchPattern(filter, filter.Subject().get(), certificate.SubjectText().c_str()))
        return false;
    if (IsSet(filter.Issuer()) && !MatchPattern(filter, filter.Issuer().get(), certificate.IssuerText().c_str()))
        return false;
    if (IsSet(filter.SerialNumber()) &&
        !EqualIgnoringCase(UpToNul(filter.SerialNumber()), UpToNul(certificate.SerialNumberText().c_str())))
        return false;
    if (IsSet(filter.Csp()) && UpToNul(filter.Csp()) != UpToNul(certificate.CspText().c_str())) return false;
    return true;
}

std::span<const InterfaceEntry<CertFilter>> CertFilter::Interfaces()
{
    static constexpr InterfaceEntry<CertFilter> table[] = {
        Answer<CertFilter, ICertFilter>(),
        Answer<CertFilter, IDispatch>(),
    };
    return table;
}

HRESULT CertFilter::Clear() noexcept
{
    subject_ = Bstr();
    issuer_ = Bstr();
    serialNumber_ = Bstr();
    csp_ = Bstr();
    useLocalMachineCertStore_ = 0;
    return S_OK;
}

HRESULT CertFilter::get_Subject(BSTR* pVal) noexcept { return ReadText(subject_, pVal); }
HRESULT CertFilter::put_Subject(BSTR newVal) noexcept { return WriteText(subject_, newVal); }
HRESULT CertFilter::get_Issuer(BSTR* pVal) noexcept { return ReadText(issuer_, pVal); }
HRESULT CertFilter::put_Issuer(BSTR newVal) noexcept { return WriteText(issuer_, newVal); }
HRESULT CertFilter::get_SerialNumber(BSTR* pVal) noexcept { return ReadText(serialNumber_, pVal); }
HRESULT CertFilter::put_SerialNumber(BSTR newVal) noexcept { return WriteText(serialNumber_, newVal); }
HRESULT CertFilter::get_CSP(BSTR* pVal) noexcept { return ReadText(csp_, pVal); }
HRESULT CertFilter::put_CSP(BSTR newVal) noexcept { return WriteText(csp_, newVal); }

HRESULT CertFilter::get_UseLocalMachineCertStore(LONG* pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = useLocalMachineCertStore_;
    return S_OK;
}

HRESULT CertFilter::put_UseLocalMachineCertStore(LONG newVal) noexcept
{
    useLocalMachineCertStore_ = newVal;
    return S_OK;
}

} // namespace lz
