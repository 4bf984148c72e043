#include "platform/com/regexp/class_object.h"

#include "platform/com/object.h"
#include "platform/com/regexp/RegExp.h"
#include "platform/com/regexp/module_lock.h"
#include "platform/com/regexp/regexp.h"

namespace lz::regexp {

std::atomic<LONG> ModuleLockCount{0};

namespace {

// The one class object lives as long as the module; every reference handed out
// keeps the module loaded, like a server lock.
class ClassObject : public Implements<IClassFactory> {
public:
    static std::span<const InterfaceEntry<ClassObject>> Interfaces()
    {
        static constexpr InterfaceEntry<ClassObject> table[] = {Answer<ClassObject, IClassFactory>()};
        return table;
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
};

ModuleObject<ClassObject, ModuleLockCount> classObject;

} // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result)
{
    if (!result) return E_POINTER;
    *result = nullptr;
    if (clsid != CLSID_RegExp) return CLASS_E_CLASSNOTAVAILABLE;
    return classObject.QueryInterface(iid, result);
}

} // namespace lz::regexp
