// The enumerator of a certificate collection, for a script's for-each loop.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "src/control/certificates.h"
#include "src/runtime/module_state.h"

#include <cstddef>
#include <span>

namespace lz {

// Walks the collection's current list: the end is its length at each step, so
// entries added meanwhile are reached. Holds the collection alive.
class ObjectCollectionEnum : public Implements<IEnumVARIANT>, public CountedIn<ModuleLockCount> {
public:
    static std::span<const InterfaceEntry<ObjectCollectionEnum>> Interfaces();

    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override;

protected:
    ObjectCollectionEnum(ComPtr<Certificates> collection, std::size_t position)
        : collection_(std::move(collection)), position_(position)
    {
    }
    ~ObjectCollectionEnum() = default;

private:
    ComPtr<Certificates> collection_;
    std::size_t position_; // the index of the next entry to hand out
};

} // namespace lz
