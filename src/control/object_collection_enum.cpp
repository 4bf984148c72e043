/*
 * Hands out a collection's entries as VARIANTs from an index that belongs to this enumerator
 * alone. The collection itself is shared, also with clones, so moving one enumerator leaves the
 * others where they are.
 */
#include "src/control/object_collection_enum.h"

namespace lz {

std::span<const InterfaceEntry<ObjectCollectionEnum>> ObjectCollectionEnum::Interfaces()
{
    static constexpr InterfaceEntry<ObjectCollectionEnum> table[] = {
        Answer<ObjectCollectionEnum, IEnumVARIANT>(),
    };
    return table;
}

HRESULT ObjectCollectionEnum::Next(ULONG count, VARIANT* items, ULONG* fetched)
{
    if (!items || (count != 1 && !fetched)) return E_POINTER;
    ULONG copied = 0;
    while (copied < count && position_ < collection_->Size()) {
        // A failed copy undoes the whole call: if the third entry fails, the two already copied
        // are cleared and position_ goes back by 2, so a repeated call starts at the same entry.
        if (const HRESULT hr = collection_->CopyEntry(position_, &items[copied]); FAILED(hr)) {
            for (ULONG i = 0; i < copied; ++i) VariantClear(&items[i]);
            position_ -= copied;
            if (fetched) *fetched = 0;
            return hr;
        }
        ++copied;
        ++position_;
    }
    if (fetched) *fetched = copied;
    return copied < count ? S_FALSE : S_OK;
}

HRESULT ObjectCollectionEnum::Skip(ULONG count)
{
    for (ULONG i = 0; i < count; ++i) {
        // Entries passed before the end was met stay skipped.
        if (position_ >= collection_->Size()) return S_FALSE;
        ++position_;
    }
    return S_OK;
}

HRESULT ObjectCollectionEnum::Reset()
{
    position_ = 0;
    return S_OK;
}

HRESULT ObjectCollectionEnum::Clone(IEnumVARIANT** copy)
{
    if (!copy) return E_POINTER;
    *copy = nullptr;
    ComPtr<ObjectCollectionEnum> clone;
    if (const HRESULT hr = MakeObject<ObjectCollectionEnum>(clone, collection_, position_); FAILED(hr)) return hr;
    *copy = clone.detach();
    return S_OK;
}

} // namespace lz
