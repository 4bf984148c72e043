// PFXImportCertStore: a PKCS#12 file into a memory store, its keys into new key
// containers. Either everything is made or nothing stays behind.
#include "platform/crypt/pkcs12/pfx.h"

#include "platform/base/bstr.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/pkcs12/internal/pfx_contents.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"

#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

using namespace lz::crypt;

namespace {

// Turns a PKCS#12 blob into an in-memory certificate store whose certificates are linked to newly
// made key containers. PFXImportCertStore decrypts through ReadPfx, refuses keys the provider
// cannot hold, makes one container per listed key and only then adds the certificates, which find
// their container by key index. CreatedContainers is the rollback: until Keep() runs, leaving the
// import on whatever path deletes the containers made so far. PFXVerifyPassword does the same read
// and drops the result, while PFXIsPFXBlob tries just the outer decoding and needs no password.
constexpr DWORD kImportFlags = CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED | CRYPT_MACHINE_KEYSET | CRYPT_USER_KEYSET;
// The provider that imported keys are linked through.
constexpr const char16_t* kImportProvider = MS_ENHANCED_PROV_W;

// A fresh container name in the form of a braced GUID.
std::u16string FreshContainerName()
{
    unsigned char random[16];
    // Without random bytes the name stays empty, which Create takes as failure.
    if (RAND_bytes(random, sizeof random) != 1) return {};
    // This byte gets the version nibble 4 and byte 8 the variant bits 10, the marks of a random
    // GUID: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF there.
    random[6] = static_cast<unsigned char>((random[6] & 0x0F) | 0x40);
    random[8] = static_cast<unsigned char>((random[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens, 2 braces and the terminator need 39 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  random[0], random[1], random[2], random[3], random[4], random[5], random[6], random[7], random[8],
                  random[9], random[10], random[11], random[12], random[13], random[14], random[15]);
    return lz::Utf8ToUtf16(text);
}

// The containers an import made; they are deleted again unless the import kept them.
class CreatedContainers {
public:
    // The flag is either 0 or CRYPT_MACHINE_KEYSET. Creating and deleting use the same one, or the
    // deletion would look in the wrong key set.
    explicit CreatedContainers(DWORD machineFlag) : machineFlag_(machineFlag) {}
    // A copy would delete the same containers a second time from its own destructor.
    CreatedContainers(const CreatedContainers&) = delete;
    CreatedContainers& operator=(const CreatedContainers&) = delete;
    ~CreatedContainers()
    {
        if (kept_) return;
        // The deletions below may overwrite the last error, and the caller needs the one that made
        // the import fail.
        const DWORD error = GetLastError();
        for (const std::u16string& name : names_) {
            // CRYPT_DELETEKEYSET gives out no handle to use, so nothing is released here. The
            // result is ignored: one failed deletion does not stop the others.
            HCRYPTPROV deleted = 0;
            CryptAcquireContextW(&deleted, name.c_str(), kImportProvider, PROV_RSA_FULL,
                                 CRYPT_DELETEKEYSET | machineFlag_);
        }
        SetLastError(error);
    }

    // A new container holding the key as its exchange pair; empty on failure.
    std::u16string Create(EVP_PKEY* key, bool exportable)
    {
        std::u16string name = FreshContainerName();
        if (name.empty()) {
            SetLastError(NTE_FAIL);
            return {};
        }
        lz::ProviderPtr provider;
        if (!CryptAcquireContextW(provider.put(), name.c_str(), kImportProvider, PROV_RSA_FULL,
                                  CRYPT_NEWKEYSET | machineFlag_))
            return {};
        // Noted after the container exists but before the key goes in, so a failing StoreKeyPair
        // still leaves a container the destructor will delete.
        names_.push_back(name);
        if (!lz::StoreKeyPair(provider.get(), AT_KEYEXCHANGE, key, exportable)) return {};
        return name;
    }
    void Keep() { kept_ = true; }

private:
    DWORD machineFlag_;
    std::vector<std::u16string> names_;
    // False from the start, so an early return needs no cleanup code of its own.
    bool kept_ = false;
};

// Keys the provider can hold: RSA within its key sizes, and P-256, P-384 and P-521.
bool Storable(EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) return lz::IsStorableCurve(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
    // Both bounds are inclusive.
    const int bits = EVP_PKEY_get_bits(key);
    return bits >= static_cast<int>(RSA_MIN_KEY_BITS) && bits <= static_cast<int>(RSA_MAX_KEY_BITS);
}

// Holds the UTF-8 password and overwrites its buffer on destruction, which covers the early
// returns as well. It cannot be copied, so the object itself never leaves a second buffer behind.
class ScrubbedText {
public:
    explicit ScrubbedText(std::string text) : text_(std::move(text)) {}
    ~ScrubbedText()
    {
        // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
        // optimized away.
        if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    }
    ScrubbedText(const ScrubbedText&) = delete;
    ScrubbedText& operator=(const ScrubbedText&) = delete;
    const std::string& get() const { return text_; }

private:
    std::string text_;
};

} // namespace

extern "C" {

HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags)
{
    return Guarded<HCERTSTORE>(nullptr, [&]() -> HCERTSTORE {
        // A length without bytes is refused; an empty blob goes on to the decoder.
        if (!pfx || (pfx->cbData && !pfx->pbData)) return Failed<HCERTSTORE>(E_INVALIDARG, nullptr);
        // Unknown bits are refused, and so is asking for the machine's and the user's key set at
        // once.
        if ((flags & ~kImportFlags) || ((flags & CRYPT_MACHINE_KEYSET) && (flags & CRYPT_USER_KEYSET)))
            return Failed<HCERTSTORE>(E_INVALIDARG, nullptr);

        // A null password and an empty one stay distinct down to OpenSSL, since PKCS#12 derives
        // different keys from them: null leaves the optional unset, "" sets it to an empty string.
        std::optional<ScrubbedText> utf8;
        if (password) utf8.emplace(lz::Utf16ToUtf8(password));
        std::optional<std::string> passwordText;
        if (utf8) passwordText = utf8->get();
        PfxContents contents;
        const DWORD readError = ReadPfx(lz::AsBytes(*pfx), passwordText, contents);
        // ReadPfx takes a std::string, so this second copy has to be wiped by hand, before the
        // returns that follow.
        if (passwordText && !passwordText->empty()) OPENSSL_cleanse(passwordText->data(), passwordText->size());
        if (readError) return Failed<HCERTSTORE>(readError, nullptr);
        // A key that cannot be kept (DSA, another curve, one not even readable) fails
        // the import: a file is never taken as if it had no key.
        if (contents.unreadableKeys) return Failed<HCERTSTORE>(NTE_BAD_ALGID, nullptr);
        // The whole list is checked before the first container is made, so an unsupported last key
        // creates nothing that must be undone.
        for (const EvpPkeyPtr& key : contents.keys)
            if (!Storable(key.get())) return Failed<HCERTSTORE>(NTE_BAD_ALGID, nullptr);

        lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        if (!store) return nullptr;
        const DWORD machineFlag = flags & CRYPT_MACHINE_KEYSET;
        CreatedContainers containers(machineFlag);
        // Runs parallel to contents.keys, so a certificate's key index is also the index of its
        // container name.
        std::vector<std::u16string> containerOfKey(contents.keys.size());
        for (std::size_t i = 0; i < contents.keys.size(); ++i) {
            containerOfKey[i] = containers.Create(contents.keys[i].get(), (flags & CRYPT_EXPORTABLE) != 0);
            if (containerOfKey[i].empty()) return nullptr;
        }
        for (const PfxCertificate& entry : contents.certificates) {
            // With a null pointer i2d_X509 allocates the buffer itself; owned takes it over once
            // the length shows success.
            unsigned char* der = nullptr;
            const int length = i2d_X509(entry.certificate.get(), &der);
            if (length <= 0) return Failed<HCERTSTORE>(CRYPT_E_ASN1_CORRUPT, nullptr);
            const OpenSslBytes owned(der);
            // For a repeated certificate this receives the context already in the store, so the
            // link and the name below are set on that one copy.
            PCCERT_CONTEXT added = nullptr;
            // A file that lists a certificate twice gives one copy.
            if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der,
                                                  static_cast<DWORD>(length), CERT_STORE_ADD_USE_EXISTING, &added))
                return nullptr;
            const lz::CertContextPtr stored(added);
            // Certificates that share a key carry the same index and so link to the same
            // container.
            if (entry.key) {
                lz::KeyProviderInfo link;
                link.containerName = containerOfKey[*entry.key];
                link.providerName = kImportProvider;
                link.providerType = PROV_RSA_FULL;
                // Whoever follows the link must open the same key set the container was made in.
                link.flags = machineFlag;
                link.keySpec = AT_KEYEXCHANGE;
                if (!lz::SetKeyProviderInfo(stored.get(), link)) return nullptr;
            }
            if (!entry.friendlyName.empty()) {
                std::u16string name = entry.friendlyName;
                // The property holds the terminator too: the name "ab" makes a blob of 3 * 2 = 6
                // bytes.
                name.push_back(u'\0');
                CRYPT_DATA_BLOB blob{static_cast<DWORD>(name.size() * sizeof(char16_t)),
                                     reinterpret_cast<BYTE*>(name.data())};
                if (!CertSetCertificateContextProperty(stored.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob))
                    return nullptr;
            }
        }
        // Must stay after the last step that can fail. Earlier, a failing property call would
        // leave containers with no store pointing at them.
        containers.Keep();
        SetLastError(ERROR_SUCCESS);
        // Ownership passes to the caller, who closes the store.
        return store.release();
    });
}

BOOL PFXVerifyPassword(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        // Unlike the import, this takes no flags at all.
        if (!pfx || (pfx->cbData && !pfx->pbData) || flags) return Failed<BOOL>(E_INVALIDARG, FALSE);
        std::optional<ScrubbedText> utf8;
        if (password) utf8.emplace(lz::Utf16ToUtf8(password));
        std::optional<std::string> passwordText;
        if (utf8) passwordText = utf8->get();
        PfxContents contents;
        // The read opens each part as well as checking the MAC, so a right password on damaged
        // contents still gives FALSE, with another error. Keys that are unreadable or unsupported
        // do not matter here.
        const DWORD readError = ReadPfx(lz::AsBytes(*pfx), passwordText, contents);
        if (passwordText && !passwordText->empty()) OPENSSL_cleanse(passwordText->data(), passwordText->size());
        if (readError) return Failed<BOOL>(readError, FALSE);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

BOOL PFXIsPFXBlob(CRYPT_DATA_BLOB* pfx)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!pfx || (pfx->cbData && !pfx->pbData)) return FALSE;
        // d2i_PKCS12 advances the pointer it is given, so it gets a copy and the caller's blob
        // stays as it was. Bytes after the structure are not looked at.
        const unsigned char* cursor = pfx->pbData;
        const Pkcs12Ptr file(d2i_PKCS12(nullptr, &cursor, static_cast<long>(pfx->cbData)));
        // A failed decode leaves entries in the thread's error queue that a later OpenSSL caller
        // could take for its own.
        ERR_clear_error();
        return file ? TRUE : FALSE;
    });
}

} // extern "C"
