// Opening, walking and changing certificate stores.
#include "platform/crypt/store/certificate_store.h"

#include "platform/base/bstr.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/errors.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/store/internal/memory_backend.h"
#include "platform/crypt/store/internal/context_objects.h"
#include "platform/crypt/store/internal/sqlite_backend.h"
#include "platform/crypt/store/system_store_view.h"
#include "platform/codepage/codepage.h"

#include <atomic>
#include <string>

using namespace lz::crypt;

namespace {

// Null until the library's load hook sets them. Both are constant-initialised, so a hook set by
// another file's static initialiser is not overwritten later by this file's own. Readers load the
// pointer once into a local, so the one tested is the one called.
std::atomic<SystemStoreView> systemStoreView{nullptr};
std::atomic<SystemDistrust> systemDistrust{nullptr};

std::u16string AnsiName(const char* name) { return lz::AnsiToUtf16(name); }

// The current user's four system stores are there from the first use, so a token's
// certificates show in the personal store of a fresh profile.
bool AlwaysPresent(std::u16string_view name, DWORD location)
{
    if (location != CERT_SYSTEM_STORE_CURRENT_USER) return false;
    for (const std::u16string_view known : {u"MY", u"CA", u"ROOT", u"ADDRESSBOOK"}) {
        // Equal length is needed before the loop, which indexes both names with the same i.
        if (name.size() != known.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            // Only a to z are raised, which is enough as the known names are capital ASCII: "my"
            // and "My" both become "MY". Any other character is compared as it stands, so the
            // table must stay in capitals.
            const char16_t c = name[i] >= u'a' && name[i] <= u'z' ? static_cast<char16_t>(name[i] - u'a' + u'A') : name[i];
            same = c == known[i];
        }
        if (same) return true;
    }
    return false;
}

// Opens the store on disk, then lets the view hook wrap it, so what the caller walks may show more
// than the disk holds. The view is applied last: a store that cannot be opened on disk fails here
// and shows no extra certificates either.
HCERTSTORE OpenSystemStore(std::u16string_view name, DWORD flags)
{
    // The location is a field within the flags; the other bits are passed to the backend as they
    // came.
    const DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (name.empty() || (location != CERT_SYSTEM_STORE_CURRENT_USER && location != CERT_SYSTEM_STORE_LOCAL_MACHINE))
        return Failed<HCERTSTORE>(static_cast<DWORD>(E_INVALIDARG), nullptr);
    // The user's folder is private to the user; the machine's is readable by all.
    const mode_t mode = location == CERT_SYSTEM_STORE_CURRENT_USER ? 0700 : 0755;
    DWORD error = ERROR_SUCCESS;
    const std::string folder = lz::SystemStorePath(location);
    const std::string storeName = lz::Utf16ToUtf8(name);
    auto backend = SqliteBackend::Open(folder, mode, storeName, flags, error);
    // One of them not kept yet reads as empty, and nothing is written for it: the
    // first add makes it. A mistyped name is still no store.
    if (!backend && error == ERROR_FILE_NOT_FOUND && (flags & CERT_STORE_OPEN_EXISTING_FLAG) &&
        AlwaysPresent(name, location))
        backend = SqliteBackend::Open(folder, mode, storeName,
                                      (flags | CERT_STORE_READONLY_FLAG) & ~CERT_STORE_OPEN_EXISTING_FLAG, error);
    if (!backend) return Failed<HCERTSTORE>(error, nullptr);
    std::unique_ptr<StoreBackend> shown = std::move(backend);
    // The name is only a view of the caller's text, valid during this call, so a hook that keeps
    // it must copy it.
    if (const SystemStoreView view = systemStoreView.load()) shown = view(name, location, std::move(shown));
    // The caller gives this object back through CertCloseStore.
    return new CertStoreObject(std::move(shown));
}

// No context gives no position, which makes Next start at the first entry.
std::optional<std::int64_t> OrderOf(PCCERT_CONTEXT context)
{
    if (!context) return std::nullopt;
    return ContextOf(context).entry->Order();
}

} // namespace

void lz::crypt::SetSystemStoreView(SystemStoreView view) { systemStoreView.store(view); }
void lz::crypt::SetSystemDistrust(SystemDistrust distrust) { systemDistrust.store(distrust); }
bool lz::crypt::SystemDistrusts(const Sha1Digest& sha1)
{
    // With no hook set, nothing is distrusted.
    const SystemDistrust distrust = systemDistrust.load();
    return distrust && distrust(sha1);
}

extern "C" {

// The provider is compared as a pointer value and never read as text, because the CERT_STORE_PROV
// constants are small numbers cast to LPCSTR. A provider given by its text name therefore ends in
// E_INVALIDARG.
HCERTSTORE CertOpenStore(LPCSTR provider, DWORD, HCRYPTPROV_LEGACY, DWORD flags, const void* para)
{
    return Guarded<HCERTSTORE>(nullptr, [&]() -> HCERTSTORE {
        // Tested before para, which a memory store does not need.
        if (provider == CERT_STORE_PROV_MEMORY) return new CertStoreObject(std::make_unique<MemoryBackend>());
        if (!para) return Failed<HCERTSTORE>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        if (provider == CERT_STORE_PROV_SYSTEM_W) return OpenSystemStore(static_cast<LPCWSTR>(para), flags);
        // The converted name is a temporary that lives until OpenSystemStore returns, so passing
        // it as a view is enough.
        if (provider == CERT_STORE_PROV_SYSTEM_A) return OpenSystemStore(AnsiName(static_cast<LPCSTR>(para)), flags);
        return Failed<HCERTSTORE>(static_cast<DWORD>(E_INVALIDARG), nullptr);
    });
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY provHandle, LPCWSTR name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, provHandle,
                         CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_NO_CRYPT_RELEASE_FLAG, name);
}

// Gives back the same pointer with one more reference, so each duplicate needs a CertCloseStore of
// its own.
HCERTSTORE CertDuplicateStore(HCERTSTORE store)
{
    if (store) store->AddReference();
    return store;
}

BOOL CertCloseStore(HCERTSTORE store, DWORD flags)
{
    if (!store) return TRUE;
    // The count of contexts is read before this handle goes, as the store may go with it.
    const bool contextsLeft = store->contexts.load() > 0;
    store->Release();
    // The handle is already released here, so a FALSE with CRYPT_E_PENDING_CLOSE is only a report,
    // and closing again would drop a reference the caller does not own. The count covers the
    // contexts of the whole store, including those obtained through a duplicate handle.
    if ((flags & CERT_CLOSE_STORE_CHECK_FLAG) && contextsLeft) return Failed<BOOL>(CRYPT_E_PENDING_CLOSE, FALSE);
    return TRUE;
}

// Each call frees previous and returns the next context, so a loop run to its end has nothing to
// free, while one left early must free the context it holds. The end is a null with
// CRYPT_E_NOT_FOUND, which tells it from a bad argument.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous)
{
    return Guarded<PCCERT_CONTEXT>(nullptr, [&]() -> PCCERT_CONTEXT {
        // Read before previous is freed, as its entry may go with it.
        const auto after = OrderOf(previous);
        const bool sameStore = !previous || previous->hCertStore == store;
        CertFreeCertificateContext(previous);
        if (!store || !sameStore) return Failed<PCCERT_CONTEXT>(static_cast<DWORD>(E_INVALIDARG), nullptr);
        EntryPtr next = store->backend->Next(after);
        if (!next) return Failed<PCCERT_CONTEXT>(CRYPT_E_NOT_FOUND, nullptr);
        return NewContext(std::move(next), store);
    });
}

BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* stored)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Cleared first, so that each failure below leaves the caller a null and not an old
        // pointer.
        if (stored) *stored = nullptr;
        if (!store || !context) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
        if (!store->backend->Writable()) return Failed<BOOL>(ERROR_ACCESS_DENIED, FALSE);
        const CertEntry& source = *ContextOf(context).entry;
        // The mark of a system anchor belongs to the view that shows it, not to copies.
        PropertyMap properties = source.Properties();
        // Properties() returned a copy, so this leaves the source certificate's own mark in place.
        properties.erase(LZ_SYSTEM_ANCHOR_PROP_ID);
        EntryPtr copy;
        // The parsed certificate is shared with the source, while the properties are passed
        // separately, so later changes to one copy's properties do not show in the other.
        const DWORD error = store->backend->Add(source.SharedData(), properties, disposition, copy);
        if (error != ERROR_SUCCESS) return Failed<BOOL>(error, FALSE);
        if (stored) *stored = NewContext(std::move(copy), store);
        return TRUE;
    });
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* stored)
{
    // Cleared here too, since a certificate that does not parse returns before
    // CertAddCertificateContextToStore would do it.
    if (stored) *stored = nullptr;
    PCCERT_CONTEXT created = CertCreateCertificateContext(encodingType, encoded, size);
    if (!created) return FALSE;
    const BOOL added = CertAddCertificateContextToStore(store, created, disposition, stored);
    // Saved across the free, which might change the last error, so the caller sees the one left by
    // the add.
    const DWORD error = GetLastError();
    CertFreeCertificateContext(created);
    SetLastError(error);
    return added;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context)
{
    if (!context) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    // The reference passed is consumed whatever happens.
    const lz::CertContextPtr owned(context);
    // The context is released only after this returns, so its entry stays valid while Remove works
    // on it. A caller that deletes while enumerating must duplicate the context first, or it has
    // none left to pass as previous.
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        ContextObject& object = ContextOf(context);
        const DWORD error = object.hCertStore->backend->Remove(*object.entry);
        return error == ERROR_SUCCESS ? TRUE : Failed<BOOL>(error, FALSE);
    });
}

} // extern "C"

namespace lz {

// Adds made between this and EndStoreBatch form one batch in the backend, so a successful begin
// needs its matching end on every path, failures included.
BOOL BeginStoreBatch(HCERTSTORE store)
{
    if (!store) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        const DWORD error = store->backend->BeginBatch();
        return error == ERROR_SUCCESS ? TRUE : Failed<BOOL>(error, FALSE);
    });
}

BOOL EndStoreBatch(HCERTSTORE store, bool commit)
{
    if (!store) return Failed<BOOL>(static_cast<DWORD>(E_INVALIDARG), FALSE);
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Ending can fail as well, so a caller that commits must check this result before it
        // counts the batch as stored.
        const DWORD error = store->backend->EndBatch(commit);
        return error == ERROR_SUCCESS ? TRUE : Failed<BOOL>(error, FALSE);
    });
}

} // namespace lz
