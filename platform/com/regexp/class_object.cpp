#include "platform/com/regexp/class_object.h"

#include "platform/com/object.h"
#include "platform/com/regexp/RegExp.h"
#include "platform/com/regexp/module_lock.h"
#include "platform/com/regexp/regexp.h"

namespace lz::regexp {

std::atomic<LONG> ModuleLockCount{0};

namespace {

// One class object lives as long as the module. Every reference handed out
// keeps the module loaded, like a server lock; it may be held on any thread.
class ClassObject final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *result = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        ModuleLockCount.fetch_add(1);
        return static_cast<ULONG>(references_.fetch_add(1) + 1);
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ModuleLockCount.fetch_sub(1);
        return static_cast<ULONG>(references_.fetch_sub(1) - 1);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        return lz::CreateInstance<RegExp>(outer, iid, result);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock) ModuleLockCount.fetch_add(1);
        else ModuleLockCount.fetch_sub(1);
        return S_OK;
    }

private:
    std::atomic<LONG> references_{0};
};

ClassObject classObject;

} // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    if (clsid != CLSID_RegExp) return CLASS_E_CLASSNOTAVAILABLE;
    return classObject.QueryInterface(iid, result);
}

} // namespace lz::regexp
