// The certificate filter: the criteria that narrow the control's collections.
#pragma once

#include "platform/com/bstr.h"
#include "platform/com/object.h"
#include "server/LumenaZem.h"
#include "src/server/dispatch.h"
#include "src/server/module_state.h"

#include <span>

namespace lz {

class CertFilter : public Implements<Dispatch<ICertFilter, IID_ICertFilter>>, public CountedIn<ModuleLockCount> {
public:
    static std::span<const InterfaceEntry<CertFilter>> Interfaces();

    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_Issuer(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_Issuer(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_SerialNumber(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_SerialNumber(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_CSP(BSTR* pVal) override;
    HRESULT STDMETHODCALLTYPE put_CSP(BSTR newVal) override;
    HRESULT STDMETHODCALLTYPE get_UseLocalMachineCertStore(LONG* pVal) override;
    HRESULT STDMETHODCALLTYPE put_UseLocalMachineCertStore(LONG newVal) override;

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
    Bstr subject_;
    Bstr issuer_;
    Bstr serialNumber_;
    Bstr csp_;
    LONG useLocalMachineCertStore_ = 0;
};

} // namespace lz
