// The certificate collection: an ordered list of certificate objects.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "runtime/LumenaZem.h"
#include "src/runtime/dispatch.h"
#include "src/runtime/module_state.h"

#include <cstddef>
#include <span>
#include <vector>

namespace lz {

class Certificate;
class CertFilter;
class StoreHolder;

class Certificates : public Implements<DispatchOf<ICertificates>, ObjectSafety>, public CountedIn<ModuleLockCount> {
public:
    // Limit: a script's Add stops at this many entries (E_OUTOFMEMORY past it), so a
    // loop of a page cannot grow a collection, and the recipient list it encrypts
    // to, without end. Far above any list of recipients; a store's own collection
    // holds whatever the store holds.
    static constexpr std::size_t kMostAddedEntries = std::size_t{1} << 20;

    static std::span<const InterfaceEntry<Certificates>> Interfaces();

    HRESULT STDMETHODCALLTYPE get_Item(LONG idx, VARIANT* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* pVal) noexcept override;
    HRESULT STDMETHODCALLTYPE Add(IUnknown* cert) noexcept override;
    HRESULT STDMETHODCALLTYPE Remove(INT idx) noexcept override;
    HRESULT STDMETHODCALLTYPE EncryptMessage(BSTR msg, OPTION opt, BSTR* val) noexcept override;
    HRESULT STDMETHODCALLTYPE EncryptFileEx(BSTR srcFileName, BSTR destFileName, OPTION opt,
                                            VARIANT_BOOL* bRet) noexcept override;

    // Appends an entry, taking a reference to it. May raise std::bad_alloc.
    void Append(IUnknown* object);
    void Append(Certificate* certificate);
    void Reserve(std::size_t count) { entries_.reserve(count); }
    void Clear() { entries_.clear(); }
    std::size_t Size() const { return entries_.size(); }
    // The certificate object of entry `index`, or null when a script added an
    // object of another kind there.
    Certificate* CertificateAt(std::size_t index) const { return entries_.at(index).certificate; }
    // Entry `index` as a variant holding a new reference (VT_DISPATCH).
    [[nodiscard]] HRESULT CopyEntry(std::size_t index, VARIANT* result) const;

protected:
    Certificates() = default;
    ~Certificates() = default;

private:
    struct Entry {
        ComPtr<IUnknown> object;   // the entry's one reference, as it was added
        Certificate* certificate;  // the same object when it is one of ours
    };
    std::vector<Entry> entries_;
};

// A new collection of the holder's certificate objects that the filter accepts
// (all of them without a filter), in the holder's order; `result` holds its only
// reference.
[[nodiscard]] HRESULT LoadCollection(const StoreHolder& holder, CertFilter* filter, ComPtr<Certificates>& result);

} // namespace lz
