/*
 * Keeps an ordered list in which each entry holds one counted reference and, where the object is a
 * certificate object, a plain pointer to it. LoadCollection fills a new list from a store holder,
 * while scripts change one through Add and Remove. Reading by position runs through get_Item into
 * CopyEntry, which hands out a further reference, so what a script received outlives its entry's
 * removal.
 */
#include "src/control/certificates.h"

#include "src/control/cert_filter.h"
#include "src/control/certificate.h"
#include "src/control/store_holder.h"
#include "src/control/object_collection_enum.h"
#include "src/foundation/module_member_guard.h"

#include <utility>

namespace lz {

std::span<const InterfaceEntry<Certificates>> Certificates::Interfaces()
{
    static constexpr InterfaceEntry<Certificates> table[] = {
        Answer<Certificates, ICertificates>(),
        Answer<Certificates, IDispatch>(),
        Answer<Certificates, IObjectSafety>(),
    };
    return table;
}

void Certificates::Append(IUnknown* object)
{
    // The lookup's own reference goes again at once: the entry keeps only one.
    Certificate* certificate = ObjectCast<Certificate>(object).get();
    // The plain pointer is valid only because the reference beside it keeps the object alive, so
    // the two must stay in one entry.
    entries_.push_back({ComPtr<IUnknown>(object), certificate});
}

void Certificates::Append(Certificate* certificate)
{
    entries_.push_back({ComPtr<IUnknown>(static_cast<ICertificate*>(certificate)), certificate});
}

HRESULT Certificates::CopyEntry(std::size_t index, VARIANT* result) const
{
    VariantInit(result);
    // at() throws past the end, and get_Item is noexcept without a guard, so it checks the range
    // before calling.
    const Entry& entry = entries_.at(index);
    if (entry.certificate) {
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<ICertificate*>(entry.certificate);
        result->pdispVal->AddRef();
        return S_OK;
    }
    // An object of another kind is handed back as the script gave it.
    ComPtr<IDispatch> dispatch;
    // The query has already added the caller's reference, so detach passes it on without another
    // AddRef.
    if (SUCCEEDED(entry.object->QueryInterface(IID_IDispatch, dispatch.outVoid()))) {
        result->vt = VT_DISPATCH;
        result->pdispVal = dispatch.detach();
        return S_OK;
    }
    result->vt = VT_UNKNOWN;
    result->punkVal = entry.object.get();
    result->punkVal->AddRef();
    return S_OK;
}

HRESULT Certificates::get_Item(LONG idx, VARIANT* pVal) noexcept
{
    if (!pVal) return E_POINTER;
    // Counts from 1; anything below 1 is the first entry.
    if (entries_.empty() || (idx > 0 && static_cast<std::size_t>(idx) > entries_.size())) return E_FAIL;
    // With three entries, 3 gives index 2, 0 and -5 both give index 0, and 4 has already failed
    // above.
    const std::size_t index = idx > 1 ? static_cast<std::size_t>(idx) - 1 : 0;
    return CopyEntry(index, pVal);
}

HRESULT Certificates::get__NewEnum(IUnknown** pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    ComPtr<ObjectCollectionEnum> enumerator;
    if (const HRESULT hr = MakeObject<ObjectCollectionEnum>(enumerator, ComPtr<Certificates>(this), 0);
        FAILED(hr))
        return hr;
    return enumerator->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal));
}

HRESULT Certificates::get_Count(LONG* pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = static_cast<LONG>(entries_.size());
    return S_OK;
}

HRESULT Certificates::Add(IUnknown* cert) noexcept
{
    if (!cert) return E_POINTER;
    if (entries_.size() >= kMostAddedEntries) return E_OUTOFMEMORY;
    // Growing the list can throw std::bad_alloc, which must not leave a noexcept member.
    return GuardMember([&] {
        Append(cert);
        return S_OK;
    });
}

HRESULT Certificates::Remove(INT idx) noexcept
{
    // Counts from 0, unlike Item.
    if (idx < 0 || static_cast<std::size_t>(idx) >= entries_.size()) return E_INVALIDARG;
    // Later entries move down: after index 0 of A, B, C is removed, B is at index 0, so a loop
    // that removes several should run from the end.
    entries_.erase(entries_.begin() + idx);
    return S_OK;
}



HRESULT LoadCollection(const StoreHolder& holder, CertFilter* filter, ComPtr<Certificates>& result)
{
    result.reset();
    ComPtr<Certificates> collection;
    if (const HRESULT hr = MakeObject<Certificates>(collection); FAILED(hr)) return hr;
    // The list is built in a local and moved to result last, so a failure halfway leaves result
    // null.
    return GuardMember([&] {
        const Certificates& all = holder.Collection();
        collection->Reserve(all.Size());
        for (std::size_t i = 0; i < all.Size(); ++i) {
            Certificate* certificate = all.CertificateAt(i);
            // The new list shares the holder's certificate objects rather than copying them.
            if (certificate && (!filter || MatchesFilter(*filter, *certificate))) collection->Append(certificate);
        }
        result = std::move(collection);
        return S_OK;
    });
}

} // namespace lz
