// The class object of one ClassTable entry.
#pragma once

#include "platform/com/comptr.h"
#include "src/server/class_table.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace lz {

// Class objects are shared by every apartment of the process, so unlike the
// objects they create their count is atomic and changes under their own lock.
// The reference held by the class table does not keep the module loaded; every
// further reference does, as one lock.
class ClassObject final : public IClassFactory {
public:
    // Creates the class object for an entry; `object` holds the table's reference.
    [[nodiscard]] static HRESULT Create(const ClassEntry& entry, ComPtr<IClassFactory>& object) noexcept;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** result) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    explicit ClassObject(const ClassEntry& entry) : entry_(entry) {}
    ~ClassObject() = default;
    friend struct std::default_delete<ClassObject>;

    const ClassEntry& entry_;
    std::mutex lock_;
    std::atomic<ULONG> references_{0};
};

// DllGetClassObject: the entry's class object, created under the class-table lock
// on first request and kept until the module is detached.
[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result) noexcept;

} // namespace lz
