// Stores in memory, and the disposition rules that every store shares.
#include "platform/crypt/store/internal/memory_backend.h"

#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/errors.h"

namespace lz::crypt {

// Decides what an add does and carries it out on the lists in memory. DecideAdd and DecideCrlAdd
// turn a disposition and the existing copy into an action without touching a store; Add and AddCrl
// look up that copy, act and put the result under one lock. Certificates match by SHA-1,
// revocation lists by issuer name. Removal detaches the entry, which contexts may still hold.
AddAction DecideAdd(DWORD disposition, bool exists)
{
    switch (disposition) {
    case CERT_STORE_ADD_NEW: return exists ? AddAction::Refuse : AddAction::Insert;
    case CERT_STORE_ADD_USE_EXISTING: return exists ? AddAction::UseExisting : AddAction::Insert;
    case CERT_STORE_ADD_REPLACE_EXISTING: return exists ? AddAction::Replace : AddAction::Insert;
    // Skips the exists check, so a store can hold the same certificate twice; FindBySha1 then
    // returns the one with the lowest order.
    case CERT_STORE_ADD_ALWAYS: return AddAction::Insert;
    default: return AddAction::Invalid;
    }
}

// With existing {1: a, 2: b} and added {2: c, 3: d} the result is {1: a, 2: b, 3: d}.
PropertyMap MergeMissing(const PropertyMap& existing, const PropertyMap& added)
{
    PropertyMap merged = existing;
    merged.insert(added.begin(), added.end()); // insert keeps what is already there
    return merged;
}

EntryPtr MemoryBackend::Next(std::optional<std::int64_t> after)
{
    std::lock_guard lock(mutex_);
    // The search goes by order, not by entry, so a walk survives deletions: with 1, 2, 3 stored
    // and 2 removed, Next(2) still gives 3.
    return entries_.Next(after);
}

DWORD MemoryBackend::Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties,
                         DWORD disposition, EntryPtr& stored)
{
    std::lock_guard lock(mutex_);
    const EntryPtr existing = entries_.FindBySha1(data->Sha1());
    // Invalid and Refuse return with stored untouched and no order used up.
    switch (DecideAdd(disposition, existing != nullptr)) {
    case AddAction::Invalid: return static_cast<DWORD>(E_INVALIDARG);
    case AddAction::Refuse: return CRYPT_E_EXISTS;
    case AddAction::UseExisting:
        existing->ReplaceProperties(MergeMissing(existing->Properties(), properties));
        stored = existing;
        return ERROR_SUCCESS;
    case AddAction::Replace:
        // Taking over the old order makes Put swap the entry in place and detach the old one.
        stored = std::make_shared<CertEntry>(data, properties, existing->Order());
        break;
    case AddAction::Insert:
        stored = std::make_shared<CertEntry>(data, properties, ++lastOrder_);
        break;
    }
    entries_.Put(stored);
    return ERROR_SUCCESS;
}

DWORD MemoryBackend::Remove(CertEntry& entry)
{
    std::lock_guard lock(mutex_);
    // An entry already deleted or replaced counts as removed, so a repeated call succeeds.
    if (!entry.InStore()) return ERROR_SUCCESS;
    entries_.Remove(entry);
    entry.Detach();
    return ERROR_SUCCESS;
}

DWORD MemoryBackend::SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value, bool)
{
    // Takes no mutex_: the entry guards its properties with its own lock, and the list's order
    // doesn't depend on them.
    entry.SetProperty(id, value);
    return ERROR_SUCCESS;
}

} // namespace lz::crypt

namespace lz::crypt {

CrlAddAction DecideCrlAdd(DWORD disposition, const CrlData* existing, const CrlData& added)
{
    switch (disposition) {
    case CERT_STORE_ADD_NEW: return existing ? CrlAddAction::Refuse : CrlAddAction::Insert;
    case CERT_STORE_ADD_USE_EXISTING: return existing ? CrlAddAction::UseExisting : CrlAddAction::Insert;
    case CERT_STORE_ADD_REPLACE_EXISTING: return existing ? CrlAddAction::Replace : CrlAddAction::Insert;
    case CERT_STORE_ADD_ALWAYS: return CrlAddAction::Insert;
    case CERT_STORE_ADD_NEWER:
        if (!existing) return CrlAddAction::Insert;
        // Strictly later only: a list with the same ThisUpdate as the stored one is refused.
        return FileTimeTicks(added.Info().ThisUpdate) > FileTimeTicks(existing->Info().ThisUpdate)
                   ? CrlAddAction::Replace
                   : CrlAddAction::Refuse;
    default: return CrlAddAction::Invalid;
    }
}

CrlEntryPtr MemoryBackend::NextCrl(std::optional<std::int64_t> after)
{
    std::lock_guard lock(mutex_);
    return crls_.Next(after);
}

DWORD MemoryBackend::AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition, CrlEntryPtr& stored)
{
    std::lock_guard lock(mutex_);
    const CrlEntryPtr existing = crls_.FindByIssuer(data->IssuerName());
    // existing holds a reference, so the pointer to its data stays valid through the decision.
    switch (DecideCrlAdd(disposition, existing ? &existing->Data() : nullptr, *data)) {
    case CrlAddAction::Invalid: return static_cast<DWORD>(E_INVALIDARG);
    case CrlAddAction::Refuse: return CRYPT_E_EXISTS;
    case CrlAddAction::UseExisting: stored = existing; return ERROR_SUCCESS;
    case CrlAddAction::Replace: stored = std::make_shared<CrlEntry>(data, existing->Order()); break;
    case CrlAddAction::Insert: stored = std::make_shared<CrlEntry>(data, ++lastCrlOrder_); break;
    }
    // For a replacement this detaches the old entry; contexts holding it can still read it.
    crls_.Put(stored);
    return ERROR_SUCCESS;
}

DWORD MemoryBackend::RemoveCrl(CrlEntry& entry)
{
    std::lock_guard lock(mutex_);
    if (!entry.InStore()) return ERROR_SUCCESS;
    // Removes by identity as well as order, so a different entry at the same place is left alone.
    crls_.Remove(entry);
    entry.Detach();
    return ERROR_SUCCESS;
}

} // namespace lz::crypt
