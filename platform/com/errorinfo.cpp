// Error records and the calling thread's current record.
#include "platform/com/errorinfo.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"

#include <span>

namespace {

// One object answers both the writing and the reading interface of a record.
// Records may be read on another thread than the one that made them.
class ErrorRecord : public lz::Implements<ICreateErrorInfo, IErrorInfo>, public lz::SharedBetweenThreads {
public:
    static std::span<const lz::InterfaceEntry<ErrorRecord>> Interfaces()
    {
        static constexpr lz::InterfaceEntry<ErrorRecord> table[] = {
            lz::Answer<ErrorRecord, ICreateErrorInfo>(),
            lz::Answer<ErrorRecord, IErrorInfo>(),
        };
        return table;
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

protected:
    // Protected, so that holders cannot delete a record directly or put one on the stack; they
    // work through counted references.
    ~ErrorRecord() = default;

private:

    // The copy is made first and moved in only when it succeeded, so running out of memory leaves
    // the field's former text in place. A null text is not an error.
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
        // The caller receives a copy of its own, so the record keeps its text and can be read
        // again.
        lz::Bstr copy(field);
        if (!copy.get()) return E_OUTOFMEMORY;
        *out = copy.detach();
        return S_OK;
    }

    // Stays GUID_NULL until SetGUID is called, and GetGUID then reports that with S_OK.
    GUID guid_ = GUID_NULL;
    lz::Bstr source_;
    lz::Bstr description_;
    lz::Bstr helpFile_;
    DWORD helpContext_ = 0;
};

// Holds one counted reference per thread, released when the record is replaced or the thread ends.
thread_local lz::ComPtr<IErrorInfo> currentRecord;

} // namespace

extern "C" {

// The new record is not yet the current one: the caller fills it through ICreateErrorInfo, asks it
// for IErrorInfo and passes that to SetErrorInfo.
HRESULT CreateErrorInfo(ICreateErrorInfo** record)
{
    if (!record) return E_INVALIDARG;
    return lz::CreateObject<ErrorRecord>(IID_ICreateErrorInfo, reinterpret_cast<void**>(record));
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* record)
{
    if (reserved != 0) return E_INVALIDARG;
    // Constructing from the plain pointer adds a reference, so the caller keeps its own and must
    // still release it. The assignment releases the former record, and a null record just clears
    // the slot.
    currentRecord = lz::ComPtr<IErrorInfo>(record);
    return S_OK;
}

// Reading takes the record away: its reference moves to the caller, who must release it, and the
// slot is left empty. After one SetErrorInfo with a record, the first call gives S_OK and a second
// gives S_FALSE with null.
HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** record)
{
    if (!record) return E_INVALIDARG;
    *record = nullptr;
    if (reserved != 0) return E_INVALIDARG;
    *record = currentRecord.detach();
    return *record ? S_OK : S_FALSE;
}

} // extern "C"
