// The tokens' certificates in the personal store: read when the store opens, kept
// in memory only. Deleting one there fails, since it would stay on the token and
// show again at the next open; adds go to the store on disk.
#include "platform/crypt/provider/token/token_store_view.h"

#include "platform/base/bstr.h"
#include "platform/crypt/certificate/key_provider_info.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/token/pkcs11_module.h"
#include "platform/crypt/provider/token/token.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/entry_list.h"

#include <openssl/x509v3.h>

#include <limits>
#include <mutex>

namespace lz::crypt::token {

namespace {

// Token entries come after every entry of the disk store.
constexpr std::int64_t kFirstTokenOrder = std::numeric_limits<std::int64_t>::max() / 2;

bool IsPersonalStore(std::u16string_view name)
{
    return name.size() == 2 && (name[0] == u'M' || name[0] == u'm') && (name[1] == u'Y' || name[1] == u'y');
}

class TokenViewBackend final : public StoreBackend {
public:
    explicit TokenViewBackend(std::unique_ptr<StoreBackend> disk) : disk_(std::move(disk)) { Load(); }

    bool Writable() const override { return disk_->Writable(); }

    EntryPtr Next(std::optional<std::int64_t> after) override
    {
        if (!after || *after < kFirstTokenOrder)
            if (EntryPtr entry = disk_->Next(after)) return entry;
        std::lock_guard lock(mutex_);
        std::optional<std::int64_t> from = after && *after >= kFirstTokenOrder ? after : std::nullopt;
        // A certificate also kept on disk (an accepted enrollment) shows once.
        for (EntryPtr entry = tokens_.Next(from); entry; entry = tokens_.Next(entry->Order()))
            if (!OnDisk(entry->Data().Sha1())) return entry;
        return nullptr;
    }

    DWORD Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties, DWORD disposition,
              EntryPtr& stored) override
    {
        return disk_->Add(data, properties, disposition, stored);
    }

    DWORD Remove(CertEntry& entry) override
    {
        if (entry.Order() < kFirstTokenOrder) return disk_->Remove(entry);
        return SCARD_E_UNSUPPORTED_FEATURE;
    }

    DWORD SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value, bool persist) override
    {
        if (entry.Order() < kFirstTokenOrder) return disk_->SetProperty(entry, id, value, persist);
        // The view keeps what is set on it while the store is open.
        entry.SetProperty(id, value);
        return ERROR_SUCCESS;
    }

    // Tokens hold no revocation lists: the store's own are the list.
    CrlEntryPtr NextCrl(std::optional<std::int64_t> after) override { return disk_->NextCrl(after); }
    DWORD AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition, CrlEntryPtr& stored) override
    {
        return disk_->AddCrl(data, disposition, stored);
    }
    DWORD RemoveCrl(CrlEntry& entry) override { return disk_->RemoveCrl(entry); }
    // A bundle added to the personal store is one transaction on disk, as in any store.
    DWORD BeginBatch() override { return disk_->BeginBatch(); }
    DWORD EndBatch(bool commit) override { return disk_->EndBatch(commit); }

private:
    bool OnDisk(const Sha1Digest& sha1)
    {
        for (EntryPtr entry = disk_->Next(std::nullopt); entry; entry = disk_->Next(entry->Order()))
            if (entry->Data().Sha1() == sha1) return true;
        return false;
    }

    void Load()
    {
        std::int64_t order = kFirstTokenOrder;
        for (const std::shared_ptr<Token>& token : PresentTokens()) {
            std::lock_guard guard(token->mutex);
            DWORD error = 0;
            const CK_SESSION_HANDLE session = token->Session(error);
            if (!session) continue;
            for (const TokenObjectSet& set : ObjectSets(*token, session)) {
                if (!set.hasCertificate) continue;
                std::shared_ptr<const CertificateData> data = CertificateData::Parse(set.certificate, error);
                if (!data) continue;
                const bool keyPair = set.hasPublicKey || set.hasPrivateKey;
                // An authority's certificate kept on a card is nobody's personal one;
                // a user's whose private key hides until the PIN is.
                if (!keyPair && X509_check_ca(data->Certificate()) != 0) continue;
                KeyProviderInfo link;
                link.containerName = ContainerNameOf(*token, set.id);
                link.providerName = LZ_TOKEN_PROV_W;
                link.providerType = PROV_RSA_FULL;
                link.keySpec = (X509_get_key_usage(data->Certificate()) & KU_KEY_ENCIPHERMENT) ? AT_KEYEXCHANGE
                                                                                                : AT_SIGNATURE;
                PropertyMap properties;
                properties[CERT_KEY_PROV_INFO_PROP_ID] = SerializeKeyProviderInfo(link);
                tokens_.Put(std::make_shared<CertEntry>(std::move(data), std::move(properties), ++order));
            }
        }
    }

    std::unique_ptr<StoreBackend> disk_;
    std::mutex mutex_;
    EntryList tokens_;
};

} // namespace

std::unique_ptr<StoreBackend> WithTokenCertificates(std::u16string_view storeName, DWORD location,
                                                    std::unique_ptr<StoreBackend> backend)
{
    if (location != CERT_SYSTEM_STORE_CURRENT_USER || !IsPersonalStore(storeName) ||
        ModulesWithTokens().empty())
        return backend;
    return std::make_unique<TokenViewBackend>(std::move(backend));
}

} // namespace lz::crypt::token
