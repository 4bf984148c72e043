// The test object behind IProbeExt: it reports what each call received so that the
// tests see the arguments exactly as dispatch passed them.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/comptr.h"
#include "typelib/Probe.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace lz::test {

// Implements the probe interfaces with members whose results are easy to predict from their
// arguments. Members with several inputs print them into one string through Describe and Out,
// others do a small sum or return a fixed value, and Fail returns the code it is told to. The
// object counts its own references and deletes itself when the last is released. Constructor and
// destructor keep this counter, shared by all instances, in step, so a test can compare it before
// and after and notice a leaked object.
inline std::atomic<int> liveProbes{0};

// Must be created with new, since Release deletes it. The private destructor rules out instances
// on the stack and outside deletes.
class ProbeObject final : public IProbeExt {
public:
    // The reference count starts at zero, so the first holder has to call AddRef.
    explicit ProbeObject(LONG tag = 0) : tag_(tag) { ++liveProbes; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        // The accepted interfaces form a single chain of inheritance, from IUnknown up to
        // IProbeExt, so one pointer serves for all four. The out pointer was cleared beforehand
        // and stays null on refusal.
        if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IProbe && iid != IID_IProbeExt)
            return E_NOINTERFACE;
        *object = static_cast<IProbeExt*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because the member is gone once the object has been
        // deleted.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // The IDispatch members refuse to work. The tests dispatch from the type information instead,
    // and a call that was handed on to the object's own Invoke would fail visibly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE Text(BSTR value, BSTR* result) noexcept override
    {
        *result = SysAllocString((u"<" + std::u16string(Bstr(value).view()) + u">").c_str());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scalars(LONG i4, INT i, VARIANT_BOOL b, DATE d, MODE m, VARIANT v,
                                      BSTR* described) noexcept override
    {
        char text[160];
        // The flag is printed as a number to show its exact value: VARIANT_TRUE appears as -1, not
        // 1. Text beyond the buffer is cut off, not written past its end.
        std::snprintf(text, sizeof text, "i4=%d int=%d b=%d d=%.2f m=%d v=%s", i4, i, b, d, static_cast<int>(m),
                      Describe(v).c_str());
        return Out(text, described);
    }
    HRESULT STDMETHODCALLTYPE get_Flag(VARIANT_BOOL* value) noexcept override
    {
        *value = flag_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Flag(VARIANT_BOOL value) noexcept override
    {
        flag_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_When(DATE* value) noexcept override
    {
        *value = 40000.25;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Defaults(BSTR required, MODE mode, VARIANT_BOOL flag, VARIANT given, VARIANT omitted,
                                       BSTR noDefault, BSTR text, BSTR* described) noexcept override
    {
        char buffer[256];
        // A null noDefault prints as "(null)", which keeps an omitted string apart from an empty
        // one.
        std::snprintf(buffer, sizeof buffer, "required=%s mode=%d flag=%d given=%s omitted=%s noDefault=%s text=%s",
                      Bstr(required).utf8().c_str(), static_cast<int>(mode), flag, Describe(given).c_str(),
                      Describe(omitted).c_str(), noDefault ? Bstr(noDefault).utf8().c_str() : "(null)",
                      Bstr(text).utf8().c_str());
        return Out(buffer, described);
    }
    HRESULT STDMETHODCALLTYPE Child(IProbe** child) noexcept override
    {
        auto* made = new ProbeObject(tag_ + 1);
        // The reference handed to the caller. Without it the new object would have a count of zero
        // and the caller's release would not balance.
        made->AddRef();
        *child = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Adopt(IProbe* other, IUnknown* any, LONG* tag) noexcept override
    {
        // Stays -1 for a null pointer, so a missing object cannot be confused with one of tag 0.
        LONG otherTag = -1;
        if (other && FAILED(other->get_Tag(&otherTag))) return E_FAIL;
        *tag = otherTag + (any ? 1000 : 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Fail(LONG code, VARIANT_BOOL postRecord) noexcept override
    {
        if (postRecord) {
            ComPtr<ICreateErrorInfo> writer;
            // If the record cannot be created, the member still returns its code, just without a
            // record.
            if (SUCCEEDED(CreateErrorInfo(writer.out()))) {
                (void)writer->SetSource(const_cast<LPOLESTR>(u"Probe"));
                (void)writer->SetDescription(const_cast<LPOLESTR>(u"went wrong"));
                (void)writer->SetHelpContext(17);
                ComPtr<IErrorInfo> record;
                // SetErrorInfo keeps its own reference to the record, so both local pointers may
                // go out of scope here.
                if (SUCCEEDED(writer.as(record))) (void)SetErrorInfo(0, record.get());
            }
        }
        return code;
    }
    HRESULT STDMETHODCALLTYPE get_Item(LONG index, VARIANT* value) noexcept override
    {
        // Index 1 gives a string and any other index twice its value, so one property yields two
        // result types.
        if (index == 1) {
            value->vt = VT_BSTR;
            value->bstrVal = SysAllocString(u"first");
        } else {
            value->vt = VT_I4;
            value->lVal = index * 2;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** value) noexcept override
    {
        *value = static_cast<IProbeExt*>(this);
        // The caller receives a reference to this very object, which has to be counted like any
        // other.
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Tag(LONG* value) noexcept override
    {
        *value = tag_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Tag(LONG value) noexcept override
    {
        tag_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Kind(MODE* mode) noexcept override
    {
        *mode = MODE_WIDE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Extra(INT count, LONG* value) noexcept override
    {
        *value = count * 3;
        return S_OK;
    }

private:
    ~ProbeObject() { --liveProbes; }

    // The tag decides which union member is read. Types without a case print their number, so an
    // empty VARIANT becomes "vt0".
    static std::string Describe(const VARIANT& v)
    {
        char text[64];
        switch (v.vt) {
        case VT_I4: std::snprintf(text, sizeof text, "I4:%d", v.lVal); break;
        case VT_R8: std::snprintf(text, sizeof text, "R8:%g", v.dblVal); break;
        // Returned directly because a string may be longer than the fixed buffer.
        case VT_BSTR: return "BSTR:" + Bstr(v.bstrVal).utf8();
        case VT_ERROR: std::snprintf(text, sizeof text, "ERROR:%08X", static_cast<unsigned>(v.scode)); break;
        default: std::snprintf(text, sizeof text, "vt%d", v.vt); break;
        }
        return text;
    }
    static HRESULT Out(const char* text, BSTR* out)
    {
        *out = Bstr::FromUtf8(text).detach();
        return S_OK;
    }

    std::atomic<ULONG> references_{0};
    LONG tag_;
    VARIANT_BOOL flag_ = VARIANT_FALSE;
};

} // namespace lz::test
