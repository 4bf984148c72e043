// PFXExportCertStoreEx: a store's certificates and their keys as a PKCS#12 file
// that current tools read: AES-256-CBC under PBKDF2 (HMAC-SHA-256) for the
// certificates and each key, a SHA-256 MAC over the whole.
#include "platform/crypt/pkcs12/pfx.h"

#include "platform/base/bstr.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/internal/call_results.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/key_container_link.h"
#include "platform/crypt/provider/provider_errors.h"

#include <array>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>

using namespace lz::crypt;

namespace {

constexpr DWORD kExportFlags = REPORT_NO_PRIVATE_KEY | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY | EXPORT_PRIVATE_KEYS;
constexpr int kIterations = PKCS12_DEFAULT_ITER;
constexpr int kCipher = NID_aes_256_cbc;

using Fingerprint = std::array<BYTE, 32>;

// What an export depends on: the password, the flags, and each certificate with
// its key link. Two calls with equal fingerprints ask for the same file.
Fingerprint FingerprintOf(HCERTSTORE store, LPCWSTR password, DWORD flags)
{
    Fingerprint result{};
    EvpMdContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return result;
    auto add = [&](const void* bytes, std::size_t size) { EVP_DigestUpdate(context.get(), bytes, size); };
    auto addText = [&](std::u16string_view text) {
        const std::uint64_t size = text.size();
        add(&size, sizeof size);
        add(text.data(), text.size() * sizeof(char16_t));
    };
    const BYTE present = password ? 1 : 0;
    add(&present, 1);
    if (password) addText(password);
    add(&flags, sizeof flags);
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));) {
        add(lz::CertificateSha1(c).data(), lz::CertificateSha1(c).size());
        if (const std::optional<lz::KeyProviderInfo> link = lz::GetKeyProviderInfo(c)) {
            addText(link->containerName);
            addText(link->providerName);
            const DWORD numbers[] = {link->providerType, link->flags, link->keySpec};
            add(numbers, sizeof numbers);
        }
    }
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), result.data(), &size);
    return result;
}

// The size call makes the file; the call with the buffer hands out the same bytes
// when nothing it depends on changed, so a two-call export derives its keys once.
struct LastExport {
    HCERTSTORE store = nullptr;
    Fingerprint fingerprint{};
    std::vector<BYTE> pfx;
};
thread_local LastExport lastExport;

// The certificate's key for the file; null when it goes without one. False with
// the last error when the export must fail.
bool KeyFor(PCCERT_CONTEXT certificate, DWORD flags, EvpPkeyPtr& key)
{
    key.reset();
    std::optional<lz::CertificateKey> found = lz::CertificatePrivateKey(certificate);
    if (!found) {
        if (!(flags & REPORT_NO_PRIVATE_KEY)) return true;
        if (GetLastError() == CRYPT_E_NO_KEY_PROPERTY) SetLastError(CRYPT_E_NOT_FOUND);
        return false;
    }
    // A key that may not be exported never leaves the provider.
    if (!found->exportable) {
        if (!(flags & REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY)) return true;
        SetLastError(NTE_BAD_KEY_STATE);
        return false;
    }
    key = std::move(found->key);
    return true;
}

bool AddFriendlyName(PKCS12_SAFEBAG* bag, PCCERT_CONTEXT certificate)
{
    const std::optional<std::vector<BYTE>> value = lz::GetCertificateProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID);
    if (!value || value->size() < sizeof(char16_t)) return true;
    std::u16string name(value->size() / sizeof(char16_t), u'\0');
    std::memcpy(name.data(), value->data(), name.size() * sizeof(char16_t));
    name.resize(std::char_traits<char16_t>::length(name.c_str()));
    if (name.empty()) return true;
    return PKCS12_add_friendlyname_utf8(bag, lz::Utf16ToUtf8(name).c_str(), -1) == 1;
}

// The file, or empty with the last error set.
std::vector<BYTE> MakePfx(HCERTSTORE store, const char* password, DWORD flags)
{
    SafeBagsPtr certificateBags(sk_PKCS12_SAFEBAG_new_null());
    SafeBagsPtr keyBags(sk_PKCS12_SAFEBAG_new_null());
    if (!certificateBags || !keyBags) return SetLastError(NTE_NO_MEMORY), std::vector<BYTE>{};
    auto failed = [](DWORD error) {
        ERR_clear_error();
        SetLastError(error);
        return std::vector<BYTE>{};
    };
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c))) {
        EvpPkeyPtr key;
        if ((flags & EXPORT_PRIVATE_KEYS) && !KeyFor(c, flags, key)) {
            CertFreeCertificateContext(c);
            return {};
        }
        STACK_OF(PKCS12_SAFEBAG)* certificates = certificateBags.get();
        PKCS12_SAFEBAG* bag = PKCS12_add_cert(&certificates, lz::CertificateX509(c));
        if (!bag || !AddFriendlyName(bag, c)) {
            CertFreeCertificateContext(c);
            return failed(NTE_FAIL);
        }
        if (!key) continue;
        const lz::Sha1Digest& id = lz::CertificateSha1(c);
        STACK_OF(PKCS12_SAFEBAG)* keys = keyBags.get();
        PKCS12_SAFEBAG* keyBag =
            PKCS12_add_key_ex(&keys, key.get(), 0, kIterations, kCipher, password, nullptr, nullptr);
        if (!keyBag || PKCS12_add_localkeyid(bag, const_cast<BYTE*>(id.data()), static_cast<int>(id.size())) != 1 ||
            PKCS12_add_localkeyid(keyBag, const_cast<BYTE*>(id.data()), static_cast<int>(id.size())) != 1 ||
            !AddFriendlyName(keyBag, c)) {
            CertFreeCertificateContext(c);
            return failed(NTE_FAIL);
        }
    }
    STACK_OF(PKCS7)* rawSafes = nullptr;
    const bool packed =
        PKCS12_add_safe_ex(&rawSafes, certificateBags.get(), kCipher, kIterations, password, nullptr, nullptr) == 1 &&
        (sk_PKCS12_SAFEBAG_num(keyBags.get()) == 0 ||
         PKCS12_add_safe_ex(&rawSafes, keyBags.get(), -1, 0, nullptr, nullptr, nullptr) ==
             1); // -1: not encrypted again
    const Pkcs7StackPtr safes(rawSafes);
    if (!packed) return failed(NTE_FAIL);
    const Pkcs12Ptr file(PKCS12_add_safes_ex(safes.get(), 0, nullptr, nullptr));
    if (!file || PKCS12_set_mac(file.get(), password, -1, nullptr, 0, kIterations, EVP_sha256()) != 1)
        return failed(NTE_FAIL);
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(file.get(), &der);
    if (length <= 0) return failed(NTE_FAIL);
    const OpenSslBytes owned(der);
    return std::vector<BYTE>(der, der + length);
}

} // namespace

extern "C" {

BOOL PFXExportCertStoreEx(HCERTSTORE store, CRYPT_DATA_BLOB* pfx, LPCWSTR password, void*, DWORD flags)
{
    return Guarded<BOOL>(FALSE, [&]() -> BOOL {
        if (!store || !pfx || (flags & ~kExportFlags)) return Failed<BOOL>(E_INVALIDARG, FALSE);
        const Fingerprint fingerprint = FingerprintOf(store, password, flags);
        std::vector<BYTE> bytes;
        // The kept file was made, keys checked, from exactly what the fingerprint covers.
        if (pfx->pbData && lastExport.store == store && lastExport.fingerprint == fingerprint) {
            bytes = std::move(lastExport.pfx);
        } else {
            std::string utf8 = password ? lz::Utf16ToUtf8(password) : std::string();
            bytes = MakePfx(store, password ? utf8.c_str() : nullptr, flags);
            if (!utf8.empty()) OPENSSL_cleanse(utf8.data(), utf8.size());
            if (bytes.empty()) return FALSE;
        }
        lastExport = LastExport{};
        const auto size = static_cast<DWORD>(bytes.size());
        if (!pfx->pbData) {
            lastExport = LastExport{store, fingerprint, std::move(bytes)};
            pfx->cbData = size;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
        if (pfx->cbData < size) {
            lastExport = LastExport{store, fingerprint, std::move(bytes)};
            pfx->cbData = size;
            return Failed<BOOL>(ERROR_MORE_DATA, FALSE);
        }
        std::memcpy(pfx->pbData, bytes.data(), bytes.size());
        pfx->cbData = size;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    });
}

} // extern "C"
