// A counted object for lifetime tests; it answers IUnknown and, when asked to, IDispatch.
#pragma once

#include "platform/com/interfaces.h"

namespace lz::testing {

// Release lowers the count without deleting, so the object can live on the stack and its count can
// be read even after it reaches zero. The count is a plain integer, which limits the object to one
// thread at a time.
class CountingObject : public IDispatch {
public:
    explicit CountingObject(bool answersDispatch = true) : answersDispatch_(answersDispatch) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // Both identifiers yield the same pointer, which keeps one identity. With answersDispatch
        // false, IDispatch is refused although the class derives from it.
        if (iid == IID_IUnknown || (answersDispatch_ && iid == IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // The dispatch methods exist to complete the interface and report E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    // Starts at one: the test's own reference.
    ULONG references = 1;

private:
    bool answersDispatch_;
};

} // namespace lz::testing
