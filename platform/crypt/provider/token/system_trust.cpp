// The system's trust configuration as a read-only part of the machine's root store.
// The settings are the machine's registry values under Software\LumenaZem\SystemTrust:
// "Enabled" (REG_DWORD, 0 turns the view off) and "Bundle" (REG_SZ, a PEM file of
// anchors used instead of the system's).
#include "platform/crypt/provider/token/system_trust.h"

#include "platform/base/bstr.h"
#include "platform/base/file_contents.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/token/pkcs11_module.h"
#include "platform/crypt/store/certificate_store.h"
#include "platform/crypt/store/entry_list.h"
#include "platform/registry/registry.h"

#include <p11-kit/pkcs11x.h>

#include <openssl/err.h>
#include <openssl/pem.h>

#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lz::crypt::token {

namespace {

// The system's entries come after every entry of the database.
constexpr std::int64_t kFirstSystemOrder = std::numeric_limits<std::int64_t>::max() / 4 * 3;
// Read only when the registry names no bundle and p11-kit has no trust module.
constexpr const char* kDefaultBundle = "/etc/ssl/certs/ca-certificates.crt";
// A trust bundle is a few hundred kilobytes; anything far larger is not one.
constexpr std::size_t kMaxBundleSize = 16u << 20;
constexpr CK_ULONG kAuthorityCategory = 2;

// The defaults here are what a machine without the registry key gets: the view is on and the
// system's own configuration is used.
struct Settings {
    bool enabled = true;
    std::string bundle; // empty: the system's own configuration
};

Settings ReadSettings()
{
    // Each value is read on its own, so one that is absent or of the wrong type leaves its default
    // and does not affect the other.
    Settings settings;
    RegistryKeyPtr key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\LumenaZem\\SystemTrust", 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return settings;
    DWORD type = 0;
    DWORD number = 1;
    DWORD size = sizeof number;
    if (RegQueryValueExW(key.get(), u"Enabled", nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD)
        settings.enabled = number != 0;
    size = 0;
    // The first query passes no buffer and only learns the size in bytes. A value too short for
    // one UTF-16 unit counts as no bundle.
    if (RegQueryValueExW(key.get(), u"Bundle", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ &&
        size >= sizeof(char16_t)) {
        std::u16string text(size / sizeof(char16_t), u'\0');
        if (RegQueryValueExW(key.get(), u"Bundle", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) ==
            ERROR_SUCCESS) {
            // The stored size usually counts the terminator, so the text is cut at its first null.
            // "/a.pem" kept in 14 bytes gives 7 units here and 6 after the cut. Without it the
            // null would end up in the path and make an empty value look like a configured one.
            text.resize(std::char_traits<char16_t>::length(text.c_str()));
            settings.bundle = Utf16ToUtf8(text);
        }
    }
    return settings;
}

// What one reading of the configuration gives. The source text becomes a property of each anchor,
// the anchors go to the store view, and the distrusted digests go to KeepDistrust. Only the trust
// modules fill the distrusted set; a bundle yields anchors alone.
struct SystemTrust {
    std::u16string source;
    std::vector<std::shared_ptr<const CertificateData>> anchors;
    std::set<Sha1Digest> distrusted;
};

// Compares without regard to case for ASCII letters only, whatever the locale: 'R' (82) plus 32 is
// 'r' (114).
bool IsRootStore(std::u16string_view name)
{
    static constexpr std::u16string_view root = u"root";
    if (name.size() != root.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if ((name[i] >= u'A' && name[i] <= u'Z' ? name[i] + 32 : name[i]) != root[i]) return false;
    return true;
}

// An attribute that is missing or not exactly one CK_BBOOL long counts as false, so a certificate
// needs an explicit CK_TRUE to be trusted or distrusted.
bool TrueAttribute(Token& token, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
{
    const std::optional<Bytes> value = Attribute(token, session, object, type);
    return value && value->size() == sizeof(CK_BBOOL) && (*value)[0] == CK_TRUE;
}

// Skips what does not parse and what was already added. The seen set is shared by all calls of one
// reading, so a certificate offered by two tokens becomes one anchor, at the place where it came
// first.
void AddAnchor(SystemTrust& trust, std::set<Sha1Digest>& seen, std::span<const BYTE> der)
{
    DWORD error = 0;
    std::shared_ptr<const CertificateData> data = CertificateData::Parse(der, error);
    if (data && seen.insert(data->Sha1()).second) trust.anchors.push_back(std::move(data));
}

// Every token of p11-kit's trust modules: certificates trusted as authorities are
// anchors, distrusted ones are kept apart. False when p11-kit has no trust module.
bool ReadTrustModules(SystemTrust& trust)
{
    // The result tells whether trust modules exist, not whether they gave anything. Modules with
    // no usable token still return true with no anchors, and the default bundle then stays unread.
    if (TrustModules().empty()) return false;
    trust.source = u"p11-kit";
    std::set<Sha1Digest> seen;
    for (const Module& module : TrustModules()) {
        CK_ULONG count = 0;
        if (module.functions->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count == 0) continue;
        std::vector<CK_SLOT_ID> slots(count);
        if (module.functions->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) continue;
        // The second call sets count to the number of slots it wrote, which can be lower than the
        // first answer if a token left in between.
        slots.resize(count);
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            if (module.functions->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
            // This Token lives for one pass of the loop and is not shared with PresentTokens. The
            // guard is declared after it, so the mutex is released before the Token that contains
            // it is destroyed.
            Token token(module, slot, info);
            std::lock_guard guard(token.mutex);
            DWORD error = 0;
            const CK_SESSION_HANDLE session = token.Session(error);
            if (!session) continue;
            CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
            CK_CERTIFICATE_TYPE x509 = CKC_X_509;
            for (CK_OBJECT_HANDLE object : FindObjects(token, session,
                                                       {{CKA_CLASS, &certificateClass, sizeof certificateClass},
                                                        {CKA_CERTIFICATE_TYPE, &x509, sizeof x509}})) {
                const std::optional<Bytes> value = Attribute(token, session, object, CKA_VALUE);
                if (!value || value->empty()) continue;
                // Distrust is tested first and ends the pass, so an object marked both distrusted
                // and trusted lands in the distrusted set only.
                if (TrueAttribute(token, session, object, CKA_X_DISTRUSTED)) {
                    DWORD parseError = 0;
                    if (const auto data = CertificateData::Parse(*value, parseError))
                        trust.distrusted.insert(data->Sha1());
                    continue;
                }
                // Both marks are needed. UlongAttribute gives an empty optional when there is no
                // category, and that compares unequal to the constant, so such a certificate is no
                // anchor.
                if (TrueAttribute(token, session, object, CKA_TRUSTED) &&
                    UlongAttribute(token, session, object, CKA_CERTIFICATE_CATEGORY) == kAuthorityCategory)
                    AddAnchor(trust, seen, *value);
            }
        }
    }
    return true;
}

void ReadBundle(SystemTrust& trust, const std::string& path)
{
    // The source is set before the file is read, so it names the path even when the file gives no
    // anchors.
    trust.source = Utf8ToUtf16(path);
    std::string contents;
    std::string error;
    // The limit also keeps the size within an int for the cast below: 16 MiB is 16777216 bytes.
    if (!ReadFileContents(path, contents, error) || contents.size() > kMaxBundleSize) return;
    // The BIO reads from contents without copying it, so contents must stay unchanged and outlive
    // the BIO.
    BioPtr bio(BIO_new_mem_buf(contents.data(), static_cast<int>(contents.size())));
    std::set<Sha1Digest> seen;
    while (bio) {
        // PEM reading reports the end of the input as a failure to find another certificate, so a
        // null result is the normal way out of the loop.
        X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!certificate) break;
        unsigned char* der = nullptr;
        // With a null pointer passed in, i2d_X509 allocates the buffer itself; owned frees it
        // after AddAnchor has parsed it.
        const int length = i2d_X509(certificate.get(), &der);
        if (length <= 0) continue;
        const OpenSslBytes owned(der);
        AddAnchor(trust, seen, {der, static_cast<std::size_t>(length)});
    }
    // The read that ended the loop left its error in OpenSSL's queue for this thread, where a
    // later caller could take it for its own.
    ERR_clear_error();
}

SystemTrust ReadSystemTrust(const Settings& settings)
{
    SystemTrust trust;
    // A configured bundle is used alone: the trust modules are not asked, and a bundle that cannot
    // be read does not fall back to them.
    if (!settings.bundle.empty())
        ReadBundle(trust, settings.bundle);
    else if (!ReadTrustModules(trust))
        ReadBundle(trust, kDefaultBundle);
    return trust;
}

// The distrust last read, for the chain engines.
std::mutex distrustMutex;
// Null means that nothing was read yet; an empty set means that the configuration was read and
// distrusts nothing. DistrustedBySystem depends on the difference.
std::shared_ptr<const std::set<Sha1Digest>> lastDistrust;

void KeepDistrust(std::set<Sha1Digest> distrusted)
{
    // The set is never changed once published. A new reading replaces the pointer, so a thread
    // still searching the old set keeps it alive through its own reference.
    auto kept = std::make_shared<const std::set<Sha1Digest>>(std::move(distrusted));
    std::lock_guard lock(distrustMutex);
    lastDistrust = std::move(kept);
}

// Joins the database and the system's anchors into one sequence split at kFirstSystemOrder: lower
// orders belong to the disk backend, higher ones to the in-memory list. An entry's order alone
// therefore tells which side owns it, and every change goes to the disk side or is refused.
class SystemAnchorsBackend final : public StoreBackend {
public:
    SystemAnchorsBackend(std::unique_ptr<StoreBackend> disk, SystemTrust trust) : disk_(std::move(disk))
    {
        std::u16string source = trust.source;
        // The property value is the UTF-16 text with its terminator: "p11-kit" is 7 units and
        // becomes 8, or 16 bytes.
        source.push_back(u'\0');
        const auto* bytes = reinterpret_cast<const BYTE*>(source.data());
        PropertyMap properties;
        properties[LZ_SYSTEM_ANCHOR_PROP_ID] = std::vector<BYTE>(bytes, bytes + source.size() * sizeof(char16_t));
        std::int64_t order = kFirstSystemOrder;
        // Orders are raised before use, so the first anchor gets kFirstSystemOrder + 1. The
        // certificates are moved out of trust, which this constructor owns.
        for (std::shared_ptr<const CertificateData>& data : trust.anchors)
            anchors_.Put(std::make_shared<CertEntry>(std::move(data), properties, ++order));
    }

    bool Writable() const override { return disk_->Writable(); }

    EntryPtr Next(std::optional<std::int64_t> after) override
    {
        // The disk is asked only while the position is still in its range. With disk orders 1 and
        // 2, Next(2) finds nothing more there and goes on to the first anchor; a position among
        // the anchors never goes back to the disk.
        if (!after || *after < kFirstSystemOrder)
            if (EntryPtr entry = disk_->Next(after)) return entry;
        // A position from the disk's range means nothing to the anchor list, so the list is then
        // walked from its start.
        std::optional<std::int64_t> from = after && *after >= kFirstSystemOrder ? after : std::nullopt;
        // An anchor also kept in the database shows once, as the database's copy.
        for (EntryPtr entry = anchors_.Next(from); entry; entry = anchors_.Next(entry->Order()))
            if (!OnDisk(entry->Data().Sha1())) return entry;
        return nullptr;
    }

    DWORD Add(const std::shared_ptr<const CertificateData>& data, const PropertyMap& properties, DWORD disposition,
              EntryPtr& stored) override
    {
        // The disposition is judged against the database alone. Adding a certificate that is also
        // a system anchor stores a copy, which Next then shows in the anchor's place until it is
        // removed.
        return disk_->Add(data, properties, disposition, stored);
    }

    // The system's anchors change only where the system keeps them.
    DWORD Remove(CertEntry& entry) override
    {
        return entry.Order() < kFirstSystemOrder ? disk_->Remove(entry) : ERROR_ACCESS_DENIED;
    }
    DWORD SetProperty(CertEntry& entry, DWORD id, const std::vector<BYTE>* value, bool persist) override
    {
        // An anchor's properties are refused even when persist is false.
        return entry.Order() < kFirstSystemOrder ? disk_->SetProperty(entry, id, value, persist) : ERROR_ACCESS_DENIED;
    }

    // The system side holds no CRLs, so these calls concern the disk alone.
    CrlEntryPtr NextCrl(std::optional<std::int64_t> after) override { return disk_->NextCrl(after); }
    DWORD AddCrl(const std::shared_ptr<const CrlData>& data, DWORD disposition, CrlEntryPtr& stored) override
    {
        return disk_->AddCrl(data, disposition, stored);
    }
    DWORD RemoveCrl(CrlEntry& entry) override { return disk_->RemoveCrl(entry); }
    // Batches cover only the disk, since the anchors do not change after construction.
    DWORD BeginBatch() override { return disk_->BeginBatch(); }
    DWORD EndBatch(bool commit) override { return disk_->EndBatch(commit); }

private:
    bool OnDisk(const Sha1Digest& sha1)
    {
        // Walks the database afresh for each anchor, so copies added or removed since this view
        // was built are taken into account.
        for (EntryPtr entry = disk_->Next(std::nullopt); entry; entry = disk_->Next(entry->Order()))
            if (entry->Data().Sha1() == sha1) return true;
        return false;
    }

    std::unique_ptr<StoreBackend> disk_;
    EntryList anchors_;
};

} // namespace

std::unique_ptr<StoreBackend> WithSystemAnchors(std::u16string_view storeName, DWORD location,
                                                std::unique_ptr<StoreBackend> backend)
{
    if (location != CERT_SYSTEM_STORE_LOCAL_MACHINE || !IsRootStore(storeName)) return backend;
    const Settings settings = ReadSettings();
    if (!settings.enabled) {
        // Publishing an empty set drops the distrust of an earlier view and spares
        // DistrustedBySystem a reading of its own.
        KeepDistrust({});
        return backend;
    }
    SystemTrust trust = ReadSystemTrust(settings);
    // The distrusted set has to be taken out before the next line moves the whole of trust into
    // the backend.
    KeepDistrust(std::move(trust.distrusted));
    return std::make_unique<SystemAnchorsBackend>(std::move(backend), std::move(trust));
}

bool DistrustedBySystem(const Sha1Digest& sha1)
{
    std::shared_ptr<const std::set<Sha1Digest>> distrusted;
    {
        // The lock covers only the copy of the pointer. It must be released before KeepDistrust
        // below, which takes the same non-recursive mutex.
        std::lock_guard lock(distrustMutex);
        distrusted = lastDistrust;
    }
    if (!distrusted) {
        // Nothing opened the machine's root store yet: read the configuration now.
        const Settings settings = ReadSettings();
        KeepDistrust(settings.enabled ? ReadSystemTrust(settings).distrusted : std::set<Sha1Digest>{});
        std::lock_guard lock(distrustMutex);
        distrusted = lastDistrust;
    }
    // Not null here: KeepDistrust stores a set, possibly empty, whenever none was found above.
    return distrusted->contains(sha1);
}

} // namespace lz::crypt::token
