#include "src/server/class_object.h"

#include "platform/base/member_guard.h"
#include "src/runtime/module_state.h"

#include <memory>
#include <new>

namespace lz {

HRESULT ClassObject::Create(const ClassEntry& entry, ComPtr<IClassFactory>& object) noexcept
{
    object.reset();
    return lz::GuardHresult([&]() -> HRESULT {
        std::unique_ptr<ClassObject> created(new ClassObject(entry));
        object = ComPtr<IClassFactory>(created.release());
        return S_OK;
    });
}

HRESULT ClassObject::QueryInterface(REFIID iid, void** result)
{
    if (!result) return E_POINTER;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
        *result = nullptr;
        return E_NOINTERFACE;
    }
    *result = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
}

ULONG ClassObject::AddRef()
{
    std::lock_guard guard(lock_);
    const ULONG count = references_.fetch_add(1) + 1;
    if (count == 2) ModuleLockCount.fetch_add(1);
    return count;
}

ULONG ClassObject::Release()
{
    ULONG count;
    {
        std::lock_guard guard(lock_);
        count = references_.fetch_sub(1) - 1;
        if (count == 1) ModuleLockCount.fetch_sub(1);
    }
    if (count == 0) delete this; // only the table's reference ends here, at detach
    return count;
}

HRESULT ClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** result)
{
    return entry_.create(outer, iid, result);
}

HRESULT ClassObject::LockServer(BOOL lock)
{
    if (lock) ModuleLockCount.fetch_add(1);
    else ModuleLockCount.fetch_sub(1);
    return S_OK;
}

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result) noexcept
{
    if (!result) return E_POINTER;
    *result = nullptr;
    const std::size_t index = FindClass(clsid);
    if (index == kClassCount) return CLASS_E_CLASSNOTAVAILABLE;
    std::lock_guard guard(ClassTableLock());
    ComPtr<IClassFactory>& cached = CachedClassObject(index);
    if (!cached) {
        if (const HRESULT hr = ClassObject::Create(ClassTable()[index], cached); FAILED(hr)) return hr;
    }
    return cached->QueryInterface(iid, result);
}

} // namespace lz
