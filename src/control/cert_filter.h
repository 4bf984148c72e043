// The certificate filter: the criteria that narrow the control's collections.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/regexp/RegExp.h"
#include "runtime/LumenaZem.h"
#include "src/runtime/dispatch.h"
#include "src/runtime/module_state.h"

#include <span>

namespace lz {

class Certificate;
class CertFilter;

// True when the filter accepts the certificate: every criterion that is set holds.
// May raise std::bad_alloc.
bool MatchesFilter(CertFilter& filter, const Certificate& certificate);
// One subject or issuer pattern against one value: "/expression/" (case
// sensitive) and "/expression/c" (ignoring case) are regular expressions searched
// anywhere in the value, any other pattern must equal the value. An absent
// pattern matches, an absent value does not (null is absent). Both texts end at
// their first NUL. May raise std::bad_alloc.
bool MatchPattern(CertFilter& filter, const char16_t* pattern, const char16_t* value);

class CertFilter : public Implements<DispatchOf<ICertFilter>>, public CountedIn<ModuleLockCount> {
public:
    static std::span<const InterfaceEntry<CertFilter>> Interfaces();

    HRESULT STDMETHODCALLTYPE Clear() noexcept override;
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Issuer(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_Issuer(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_SerialNumber(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_CSP(BSTR* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_CSP(BSTR newVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_UseLocalMachineCertStore(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE put_UseLocalMachineCertStore(LONG newVal) noexcept override;

    // The criteria as stored: a null text is absent. An absent or empty text does
    // not restrict matching.
    const Bstr& Subject() const { return subject_; }
    const Bstr& Issuer() const { return issuer_; }
    const Bstr& SerialNumber() const { return serialNumber_; }
    const Bstr& Csp() const { return csp_; }
    LONG UseLocalMachineCertStore() const { return useLocalMachineCertStore_; }

protected:
    CertFilter() = default;
    ~CertFilter() = default;

private:
    friend bool MatchPattern(CertFilter&, const char16_t*, const char16_t*);

    // Made on the first pattern in regular-expression form and kept; while it
    // cannot be made, such patterns are compared literally.
    ComPtr<IRegExp> regExp_;
    Bstr subject_;
    Bstr issuer_;
    Bstr serialNumber_;
    Bstr csp_;
    LONG useLocalMachineCertStore_ = 0;
};

} // namespace lz
