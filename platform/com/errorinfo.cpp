// Error records and the calling thread's current record.
#include "platform/com/errorinfo.h"

#include "platform/com/comptr.h"

#include <atomic>
#include <new>

namespace {

// One object answers both the writing and the reading interface of a record.
class ErrorRecord final : public ICreateErrorInfo, public IErrorInfo {
public:
    // ICreateErrorInfo and IErrorInfo share IUnknown; both bases route here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_ICreateErrorInfo)
            *object = static_cast<ICreateErrorInfo*>(this);
        else if (iid == IID_IErrorInfo)
            *object = static_cast<IErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override
    {
        guid_ = guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR source) override { return Store(source_, source); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR description) override
    {
        return Store(description_, description);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR helpFile) override { return Store(helpFile_, helpFile); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD helpContext) override
    {
        helpContext_ = helpContext;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* source) override { return HandOut(source_, source); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* description) override
    {
        return HandOut(description_, description);
    }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* helpFile) override { return HandOut(helpFile_, helpFile); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* helpContext) override
    {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = helpContext_;
        return S_OK;
    }

private:
    ~ErrorRecord() = default;

    [[nodiscard]] static HRESULT Store(lz::Bstr& field, LPOLESTR text)
    {
        lz::Bstr copy(text);
        if (text && !copy.get()) return E_OUTOFMEMORY;
        field = std::move(copy);
        return S_OK;
    }
    // Absent fields come back as null texts.
    [[nodiscard]] static HRESULT HandOut(const lz::Bstr& field, BSTR* out)
    {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!field.get()) return S_OK;
        lz::Bstr copy(field);
        if (!copy.get()) return E_OUTOFMEMORY;
        *out = copy.detach();
        return S_OK;
    }

    // Records may be read on another thread than the one that made them.
    std::atomic<ULONG> references_{1};
    GUID guid_ = GUID_NULL;
    lz::Bstr source_;
    lz::Bstr description_;
    lz::Bstr helpFile_;
    DWORD helpContext_ = 0;
};

thread_local lz::ComPtr<IErrorInfo> currentRecord;

} // namespace

extern "C" {

HRESULT CreateErrorInfo(ICreateErrorInfo** record)
{
    if (!record) return E_INVALIDARG;
    *record = new (std::nothrow) ErrorRecord();
    return *record ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* record)
{
    if (reserved != 0) return E_INVALIDARG;
    currentRecord = lz::ComPtr<IErrorInfo>(record);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** record)
{
    if (!record) return E_INVALIDARG;
    *record = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    *record = currentRecord.detach();
    return *record ? S_OK : S_FALSE;
}

} // extern "C"
