#include "src/control/store_holder.h"

#include "platform/crypt/errors.h"
#include "platform/base/lasterror.h"
#include "src/consent/prompt_catalogue.h"
#include "src/control/certificate.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/result_codes.h"
#include "src/lifecycle/pkcs12_file.h"
#include "src/runtime/process_flags.h"

#include <new>
#include <utility>
#include <vector>

namespace lz {

HRESULT StoreHolder::Create(LONG locationFlag, LONG languageFlag, std::unique_ptr<StoreHolder>& holder)
{
    holder.reset();
    // Built in a local owner, so the caller's holder stays null unless the collection was made as
    // well.
    std::unique_ptr<StoreHolder> created(new (std::nothrow) StoreHolder(locationFlag, languageFlag));
    if (!created) return E_OUTOFMEMORY;
    if (const HRESULT hr = MakeObject<Certificates>(created->certificates_); FAILED(hr)) return hr;
    holder = std::move(created);
    return S_OK;
}

HRESULT StoreHolder::OpenSystemStore(std::string_view name, LONG locationFlag, LONG languageFlag,
                                     std::unique_ptr<StoreHolder>& holder)
{
    if (const HRESULT hr = Create(locationFlag, languageFlag, holder); FAILED(hr)) return hr;
    const DWORD location = locationFlag ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    // A string_view need not end in a zero, which the conversion from a C string relies on, hence
    // the copy into a string.
    Bstr wideName = WidenAnsi(std::string(name).c_str());
    if (!wideName.get()) return E_OUTOFMEMORY;

    DWORD flags = location;
    holder->store_.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, wideName.get()));
    if (!holder->store_) {
        // The user may still read what the store holds; removal and export refuse.
        StoreReadOnly = true;
        flags |= CERT_STORE_READONLY_FLAG;
        holder->store_.reset(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, flags, wideName.get()));
    }
    if (!holder->store_) {
        // The page carries on with empty lists; only the user learns why.
        StoreOpenFailedNotice();
        return S_OK;
    }
    // Recorded only once the store is open, with the flags that worked, so Reload opens a
    // read-only store read-only again. After a failed opening both store_ and systemName_ stay
    // empty and Reload returns at once.
    holder->systemName_ = std::move(wideName);
    holder->systemFlags_ = flags;
    return holder->WrapAll();
}

HRESULT StoreHolder::OpenDuplicate(HCERTSTORE store, std::unique_ptr<StoreHolder>& holder)
{
    if (const HRESULT hr = Create(0, 0, holder); FAILED(hr)) return hr;
    // The duplicate counts as a reference of its own, so the holder's closing does not take the
    // store away from the caller.
    holder->store_.reset(CertDuplicateStore(store));
    return holder->WrapAll();
}

HRESULT StoreHolder::OpenMemoryStore(std::unique_ptr<StoreHolder>& holder)
{
    if (const HRESULT hr = Create(0, 0, holder); FAILED(hr)) return hr;
    holder->store_.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!holder->store_) return ResultFromLastError();
    return S_OK;
}

StoreHolder::~StoreHolder()
{
    // The collection is null when Create gave up before making it.
    if (certificates_) certificates_->Clear();
    certificates_.reset();
    store_.reset();
}

HRESULT StoreHolder::Reload()
{
    if (!store_) return S_OK;
    // WrapAll only appends, so without this every certificate would be listed twice after a
    // reload. It also drops the old objects before their store handle is replaced.
    certificates_->Clear();
    if (systemName_.get()) {
        // Should the store no longer open, the handle kept still lists what it read.
        if (CertStorePtr fresh{CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, systemFlags_, systemName_.get())})
            store_ = std::move(fresh);
    }
    return WrapAll();
}

HRESULT StoreHolder::WrapAll()
{
    PCCERT_CONTEXT context = nullptr;
    try {
        // Each call frees the context passed in and returns the next one, so a walk that reaches
        // the end leaves nothing to free. Leaving the loop early must free the current context by
        // hand, as the failure paths do.
        while ((context = CertEnumCertificatesInStore(store_.get(), context)) != nullptr) {
            ComPtr<Certificate> certificate;
            if (const HRESULT hr = WrapCertificate(context, languageFlag_, locationFlag_, certificate); FAILED(hr)) {
                CertFreeCertificateContext(context);
                return hr;
            }
            certificates_->Append(static_cast<ICertificate*>(certificate.get()));
        }
    } catch (const std::bad_alloc&) {
        // The walk's current certificate is still counted when the list cannot grow.
        if (context) CertFreeCertificateContext(context);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT StoreHolder::AddCertificate(const Certificate& certificate, ComPtr<Certificate>& stored)
{
    stored.reset();
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddCertificateContextToStore(store_.get(), certificate.Context(), CERT_STORE_ADD_REPLACE_EXISTING,
                                          &added))
        return ResultFromLastError();
    // The store returned a counted context for its copy; this owner releases it on both paths
    // below.
    const CertContextPtr storedCopy(added);
    if (const HRESULT hr = WrapCertificate(storedCopy.get(), 0, 0, stored); FAILED(hr)) {
        // StoreKeyBearingCertificates reads the cause from the last error and not from the
        // returned value, so a failed wrapping has to be put there too.
        SetLastError(static_cast<DWORD>(hr));
        return hr;
    }
    return S_OK;
}

HRESULT StoreKeyBearingCertificates(HCERTSTORE imported, StoreHolder& personal, ComPtr<Certificate>& last)
{
    std::unique_ptr<StoreHolder> temporary;
    std::vector<PCCERT_CONTEXT> kept;
    if (const HRESULT hr = StoreHolder::OpenDuplicate(imported, temporary); FAILED(hr)) {
        DeleteUnkeptKeys(imported, kept);
        return hr;
    }
    const Certificates& certificates = temporary->Collection();
    for (std::size_t i = 0; i < certificates.Size(); ++i) {
        const Certificate* certificate = certificates.CertificateAt(i);
        // Issuers and other certificates without a key are not stored anywhere.
        if (!certificate || certificate->CspText().empty()) continue;
        // The copy it replaces may link to another container with the same key.
        std::optional<KeyProviderInfo> previous;
        if (const CertContextPtr existing{CertFindCertificateInStore(personal.Store(), X509_ASN_ENCODING, 0,
                                                                     CERT_FIND_EXISTING, certificate->Context(), nullptr)})
            previous = GetKeyProviderInfo(existing.get());
        ComPtr<Certificate> stored;
        if (FAILED(personal.AddCertificate(*certificate, stored))) {
            const HRESULT failure = ResultFromLastError();
            // Certificates added before stay; keys of those not added go.
            DeleteUnkeptKeys(imported, kept);
            return failure;
        }
        kept.push_back(certificate->Context());
        DeleteReplacedContainer(previous, stored->Context());
        last = std::move(stored);
    }
    DeleteUnkeptKeys(imported, kept);
    return S_OK;
}

} // namespace lz
