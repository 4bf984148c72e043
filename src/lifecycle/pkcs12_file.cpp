#include "src/lifecycle/pkcs12_file.h"

#include "platform/base/bstr.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"
#include "platform/crypt/provider/provider_handles.h"
#include "platform/base/lasterror.h"
#include "src/foundation/result_codes.h"

#include <algorithm>
#include <optional>

namespace lz {
namespace {

constexpr DWORD kExportFlags = EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY | REPORT_NO_PRIVATE_KEY;

HCERTSTORE Import(const ByteBuffer& bytes, LPCWSTR password, DWORD flags)
{
    CRYPT_DATA_BLOB blob{bytes.size(), const_cast<BYTE*>(bytes.data())};
    return PFXImportCertStore(&blob, password, flags);
}

BOOL Verify(const ByteBuffer& bytes, LPCWSTR password)
{
    CRYPT_DATA_BLOB blob{bytes.size(), const_cast<BYTE*>(bytes.data())};
    return PFXVerifyPassword(&blob, password, 0);
}

// A user and a machine container may share a name, so the keyset flag is compared as well;
// provider name and type take no part.
bool SameContainer(const KeyProviderInfo& a, const KeyProviderInfo& b)
{
    return a.containerName == b.containerName && (a.flags & CRYPT_MACHINE_KEYSET) == (b.flags & CRYPT_MACHINE_KEYSET);
}

// Whether a key pair of the container is the certificate's public key.
bool HoldsPublicKeyOf(const KeyProviderInfo& link, PCCERT_CONTEXT certificate)
{
    ProviderPtr provider;
    if (!CryptAcquireContextW(provider.put(), link.containerName.c_str(), link.providerName.c_str(), link.providerType,
                              CRYPT_SILENT | (link.flags & CRYPT_MACHINE_KEYSET)))
        return false;
    for (const DWORD keySpec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
        DWORD size = 0;
        if (!CryptExportPublicKeyInfo(provider.get(), keySpec, X509_ASN_ENCODING, nullptr, &size)) continue;
        std::vector<BYTE> buffer(size);
        auto* info = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(buffer.data());
        if (CryptExportPublicKeyInfo(provider.get(), keySpec, X509_ASN_ENCODING, info, &size) &&
            CertComparePublicKeyInfo(X509_ASN_ENCODING, info, &certificate->pCertInfo->SubjectPublicKeyInfo))
            return true;
    }
    return false;
}

// Whether a certificate of the location's stores links to the container.
bool AnyCertificateLinksTo(const KeyProviderInfo& link)
{
    const DWORD location =
        (link.flags & CRYPT_MACHINE_KEYSET) ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    for (const std::u16string& name : SystemStoreNames(location)) {
        const CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                               location | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                                               name.c_str()));
        // A store that does not open might hold a link: keep the container.
        if (!store) return true;
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store.get(), c));) {
            const std::optional<KeyProviderInfo> other = GetKeyProviderInfo(c);
            if (other && SameContainer(*other, link)) {
                CertFreeCertificateContext(c);
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool ExportPfx(HCERTSTORE store, BSTR password, ByteBuffer& pfx)
{
    // The first call, with no buffer, only reports the size; the second fills the buffer, and the
    // size it returns becomes the final length.
    CRYPT_DATA_BLOB blob{0, nullptr};
    if (!PFXExportCertStoreEx(store, &blob, password, nullptr, kExportFlags)) return false;
    pfx.allocate(blob.cbData);
    blob.pbData = pfx.data();
    if (!PFXExportCertStoreEx(store, &blob, password, nullptr, kExportFlags)) return false;
    pfx.resize(blob.cbData);
    return true;
}

HRESULT PfxOpenFailure()
{
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_PASSWORD ? E_PKCS12_PASSWORD : ResultFromPlatformError(error);
}

CertStorePtr OpenPfx(const ByteBuffer& bytes, BSTR password, DWORD flags)
{
    CertStorePtr store(Import(bytes, password, flags));
    if (store) return store;
    // An absent and an empty password give different keys in PKCS#12, so each stands in for the
    // other once; any other text gets a single try.
    if (!password) return CertStorePtr(Import(bytes, u"", flags));
    if (SysStringLen(password) == 0) return CertStorePtr(Import(bytes, nullptr, flags));
    return nullptr;
}

bool CheckPfxPassword(const ByteBuffer& bytes, BSTR password)
{
    if (Verify(bytes, password)) return true;
    if (!password) return Verify(bytes, u"") != FALSE;
    if (SysStringLen(password) == 0) return Verify(bytes, nullptr) != FALSE;
    return false;
}

bool DeleteCertificate(PCCERT_CONTEXT certificate)
{
    return CertDeleteCertificateFromStore(CertDuplicateCertificateContext(certificate)) != FALSE;
}

void DeleteReplacedContainer(const std::optional<KeyProviderInfo>& previous, PCCERT_CONTEXT stored)
{
    if (!previous || !stored || previous->providerName == LZ_TOKEN_PROV_W) return;
    const std::optional<KeyProviderInfo> now = GetKeyProviderInfo(stored);
    if (now && SameContainer(*now, *previous)) return;
    const DWORD error = GetLastError();
    if (HoldsPublicKeyOf(*previous, stored) && !AnyCertificateLinksTo(*previous)) {
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, previous->containerName.c_str(), previous->providerName.c_str(),
                             previous->providerType, CRYPT_DELETEKEYSET | (previous->flags & CRYPT_MACHINE_KEYSET));
    }
    SetLastError(error);
}

void DeleteUnkeptKeys(HCERTSTORE imported, const std::vector<PCCERT_CONTEXT>& kept)
{
    const DWORD error = GetLastError();
    std::vector<KeyProviderInfo> keep;
    for (PCCERT_CONTEXT certificate : kept) {
        if (std::optional<KeyProviderInfo> link = GetKeyProviderInfo(certificate)) keep.push_back(std::move(*link));
    }
    // Each step frees the context it is given, so the loop body must not free c.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(imported, c));) {
        const std::optional<KeyProviderInfo> link = GetKeyProviderInfo(c);
        if (!link || std::any_of(keep.begin(), keep.end(), [&](const auto& k) { return SameContainer(k, *link); }))
            continue;
        HCRYPTPROV deleted = 0;
        CryptAcquireContextW(&deleted, link->containerName.c_str(), link->providerName.c_str(), link->providerType,
                             CRYPT_DELETEKEYSET | (link->flags & CRYPT_MACHINE_KEYSET));
        // A container already handled joins the list, so two certificates linking to it lead to
        // one deletion.
        keep.push_back(*link);
    }
    SetLastError(error);
}

} // namespace lz
