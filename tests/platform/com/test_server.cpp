// A minimal in-process server for the activation tests: one class whose objects
// answer IUnknown and IDispatch, and a count of live objects for unloading.
#include "platform/com/interfaces.h"

#include <atomic>

namespace {

constexpr CLSID kTestClass = MakeGuid("{6B0A39E5-2C1D-4E8F-9A7B-3C5D1E2F4A60}");
// Counts TestObject instances and references to the static factory together; DllCanUnloadNow
// agrees to unloading only at zero.
std::atomic<int> liveObjects{0};

class TestObject final : public IDispatch {
public:
    TestObject() { ++liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // The out pointer is already null at this point, so a refused interface leaves the caller
        // with null and no reference to release.
        if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
        *object = static_cast<IDispatch*>(this);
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
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

private:
    // Private, so an object can end only through Release, which keeps liveObjects in step.
    ~TestObject() { --liveObjects; }
    // Starts at zero: whoever creates the object has to take the first reference.
    ULONG references_ = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // Static: its references are the module's lock.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++liveObjects); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--liveObjects); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        // An outer object is refused, since TestObject answers QueryInterface for itself and
        // cannot pass it on.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* instance = new TestObject();
        // Holds the object during QueryInterface. On success the count goes 1, 2 and back to 1,
        // which is the caller's reference. If the interface is refused, Release takes it from 1 to
        // 0 and deletes the instance.
        instance->AddRef();
        const HRESULT hr = instance->QueryInterface(iid, object);
        instance->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    *object = nullptr;
    if (clsid != kTestClass) return CLASS_E_CLASSNOTAVAILABLE;
    // QueryInterface adds a reference to the factory, so the module counts as in use until the
    // caller releases it.
    return factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return liveObjects == 0 ? S_OK : S_FALSE;
}
