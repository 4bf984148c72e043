/*
 * Hands out the module's class factories: GetClassObject finds the class in the table and queries
 * the object at the same index, whose CreateInstance passes the call to the entry's create
 * function.
 */
#include "src/server/class_object.h"

#include "src/runtime/module_state.h"

#include <array>
#include <utility>

namespace lz {

namespace {

using ModuleClassObject = ModuleObject<ClassObject, ModuleLockCount>;

template <std::size_t... Index>
std::array<ModuleClassObject, kClassCount> MakeClassObjects(std::index_sequence<Index...>)
{
    // Built in table order, so one index from FindClass fits both arrays; each element is
    // constructed from its entry because a ClassObject cannot exist without one.
    return {ModuleClassObject(ClassTable()[Index])...};
}

} // namespace

std::span<const InterfaceEntry<ClassObject>> ClassObject::Interfaces()
{
    static constexpr InterfaceEntry<ClassObject> table[] = {Answer<ClassObject, IClassFactory>()};
    return table;
}

HRESULT ClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** result)
{
    return entry_.create(outer, iid, result);
}

HRESULT ClassObject::LockServer(BOOL lock)
{
    // Each lock must be matched by one unlock, since the count also covers live objects.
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
    static std::array<ModuleClassObject, kClassCount> objects = MakeClassObjects(std::make_index_sequence<kClassCount>{});
    return objects[index].QueryInterface(iid, result);
}

} // namespace lz
