// The class object of one ClassTable entry.
#pragma once

#include "platform/com/object.h"
#include "src/server/class_table.h"

#include <span>

namespace lz {

// One class object per entry lives as long as the module (a ModuleObject): every
// reference handed out keeps the module loaded.
class ClassObject : public Implements<IClassFactory> {
public:
    static std::span<const InterfaceEntry<ClassObject>> Interfaces();

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

protected:
    explicit ClassObject(const ClassEntry& entry) : entry_(entry) {}
    ~ClassObject() = default;

private:
    const ClassEntry& entry_;
};

// DllGetClassObject: the entry's class object.
[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result) noexcept;

} // namespace lz
