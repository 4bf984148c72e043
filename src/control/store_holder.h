// The owner of one open certificate store and of one certificate object for each
// certificate in it.
#pragma once

#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/crypt/handles.h"
#include "src/control/certificates.h"

#include <memory>
#include <string_view>

namespace lz {

class Certificate;

class StoreHolder {
public:
    // The system store of that name (narrow text in the ANSI code page) of the local
    // machine when locationFlag is nonzero, else of the current user. A store that
    // opens only read-only sets StoreReadOnly; one that does not open at all is
    // reported to the user once, and the holder stays empty for good. The result is
    // a failure only when memory runs out.
    [[nodiscard]] static HRESULT OpenSystemStore(std::string_view name, LONG locationFlag, LONG languageFlag,
                                                 std::unique_ptr<StoreHolder>& holder);
    // A holder with its own reference to an open store.
    [[nodiscard]] static HRESULT OpenDuplicate(HCERTSTORE store, std::unique_ptr<StoreHolder>& holder);
    // A holder of a new, empty store in memory.
    [[nodiscard]] static HRESULT OpenMemoryStore(std::unique_ptr<StoreHolder>& holder);

    StoreHolder(const StoreHolder&) = delete;
    StoreHolder& operator=(const StoreHolder&) = delete;
    // Gives up the certificate objects first: they keep contexts of the store.
    ~StoreHolder();

    // Wraps every certificate now in the store afresh; nothing without a store. A
    // system store is opened again first, as it was opened before: an open store
    // lists what it read when it was opened, and other programs may have changed
    // it since.
    [[nodiscard]] HRESULT Reload();
    // Copies the object's certificate into the store (replacing an equal one) and
    // wraps the stored copy in a new object that is not put into the holder's
    // collection. On failure the last error tells why; the result is derived from it.
    [[nodiscard]] HRESULT AddCertificate(const Certificate& certificate, ComPtr<Certificate>& stored);

    // Null when the store could not be opened.
    HCERTSTORE Store() const { return store_.get(); }
    // One object per certificate of the store, in store order.
    Certificates& Collection() const { return *certificates_.get(); }
    LONG LocationFlag() const { return locationFlag_; }
    LONG LanguageFlag() const { return languageFlag_; }

private:
    StoreHolder(LONG locationFlag, LONG languageFlag) : locationFlag_(locationFlag), languageFlag_(languageFlag) {}
    [[nodiscard]] static HRESULT Create(LONG locationFlag, LONG languageFlag, std::unique_ptr<StoreHolder>& holder);
    [[nodiscard]] HRESULT WrapAll();

    CertStorePtr store_;
    LONG locationFlag_ = 0;
    ComPtr<Certificates> certificates_;
    LONG languageFlag_ = 0;
    // How a system store was opened, to open it again; empty for other stores.
    Bstr systemName_;
    DWORD systemFlags_ = 0;
};

// Adds the certificates of an imported file's store that carry a key to personal,
// in the file's order; last is the last one stored. The keys of the file that no
// stored certificate links to are deleted, on failure too. On failure the last
// error tells why; the result is derived from it.
[[nodiscard]] HRESULT StoreKeyBearingCertificates(HCERTSTORE imported, StoreHolder& personal,
                                                  ComPtr<Certificate>& last);

} // namespace lz
