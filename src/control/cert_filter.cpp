#include "src/control/cert_filter.h"

#include "src/foundation/member_guard.h"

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

} // namespace

std::span<const InterfaceEntry<CertFilter>> CertFilter::Interfaces()
{
    static constexpr InterfaceEntry<CertFilter> table[] = {
        Answer<CertFilter, ICertFilter>(IID_ICertFilter),
        Answer<CertFilter, IDispatch>(IID_IDispatch),
    };
    return table;
}

HRESULT CertFilter::Clear()
{
    subject_ = Bstr();
    issuer_ = Bstr();
    serialNumber_ = Bstr();
    csp_ = Bstr();
    useLocalMachineCertStore_ = 0;
    return S_OK;
}

HRESULT CertFilter::get_Subject(BSTR* pVal) { return ReadText(subject_, pVal); }
HRESULT CertFilter::put_Subject(BSTR newVal) { return WriteText(subject_, newVal); }
HRESULT CertFilter::get_Issuer(BSTR* pVal) { return ReadText(issuer_, pVal); }
HRESULT CertFilter::put_Issuer(BSTR newVal) { return WriteText(issuer_, newVal); }
HRESULT CertFilter::get_SerialNumber(BSTR* pVal) { return ReadText(serialNumber_, pVal); }
HRESULT CertFilter::put_SerialNumber(BSTR newVal) { return WriteText(serialNumber_, newVal); }
HRESULT CertFilter::get_CSP(BSTR* pVal) { return ReadText(csp_, pVal); }
HRESULT CertFilter::put_CSP(BSTR newVal) { return WriteText(csp_, newVal); }

HRESULT CertFilter::get_UseLocalMachineCertStore(LONG* pVal)
{
    if (!pVal) return E_POINTER;
    *pVal = useLocalMachineCertStore_;
    return S_OK;
}

HRESULT CertFilter::put_UseLocalMachineCertStore(LONG newVal)
{
    useLocalMachineCertStore_ = newVal;
    return S_OK;
}

} // namespace lz
