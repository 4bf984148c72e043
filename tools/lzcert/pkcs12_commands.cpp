/*
 * Moves certificates and their private keys between PKCS#12 files and the system stores. Import
 * reads the file and the password, opens MY, lets PFXImportCertStore create the keys and then
 * sorts the certificates: those with a key link go to MY, the rest to ImportAuthority. Export puts
 * one certificate into a memory store of its own, so that no other gets into the file, encodes
 * that store and writes the result. Both hold the password as a WidePassword until they return,
 * and report failures through Fail, whose result is the exit code.
 */
#include "pkcs12_commands.h"

#include "certificate_text.h"
#include "password.h"

#include "platform/base/bstr.h"
#include "platform/base/error_names.h"
#include "platform/base/file_contents.h"
#include "platform/base/file_descriptor.h"
#include "platform/crypt/provider/key_container.h"
#include "platform/crypt/provider/provider.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lzcert {
namespace {

constexpr int kFailed = 1;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lzcert: %s\n", message.c_str());
    return kFailed;
}

std::optional<std::string> Password(const Pkcs12Options& options, bool confirm, std::string& error)
{
    if (!options.passwordFile.empty()) return PasswordFromFile(options.passwordFile, error);
    return PasswordFromTerminal(confirm ? "Password for the new file: " : "Password of the file: ", confirm, error);
}

// The UTF-16 password, scrubbed when it goes.
class WidePassword {
public:
    // Scrubs the caller's UTF-8 string as soon as it is converted, so the caller must not use it
    // afterwards.
    explicit WidePassword(std::string& utf8) : text_(lz::Utf8ToUtf16(utf8)) { Scrub(utf8); }
    ~WidePassword()
    {
        for (char16_t& c : text_)
            c = 0;
    }
    WidePassword(const WidePassword&) = delete;
    WidePassword& operator=(const WidePassword&) = delete;
    const char16_t* get() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }

private:
    std::u16string text_;
};

// An authority of the file without its key: an intermediate into CA, a self-signed
// root into ROOT only when the user trusts it. Anything else is left out.
int ImportAuthority(const Pkcs12Options& options, DWORD location, PCCERT_CONTEXT certificate,
                    const std::string& described)
{
    X509* x = lz::CertificateX509(certificate);
    if (X509_check_ca(x) == 0) {
        std::printf("skipped %s  (no private key)\n", described.c_str());
        return 0;
    }
    const bool root = X509_check_issued(x, x) == X509_V_OK;
    // The question is put only for a root without trustRoots. A no, or no terminal to ask on,
    // leaves the root out and returns 0, since declining is not a failure.
    if (root && !options.trustRoots &&
        !ConfirmOnTerminal("Trust the root " + described + " for " +
                           (options.machine ? "the local machine" : "the current user") + "? [y/N] ")) {
        std::printf("not trusted %s  (a root: --trust-roots, or yes when asked, puts it into ROOT)\n",
                    described.c_str());
        return 0;
    }
    const char16_t* storeName = root ? u"ROOT" : u"CA";
    const char* shown = root ? "ROOT" : "CA";
    const lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, storeName));
    PCCERT_CONTEXT stored = nullptr;
    // CERT_STORE_ADD_USE_EXISTING keeps a certificate that is already in the store; either way
    // stored receives a context that has to be freed.
    if (!store || !CertAddCertificateContextToStore(store.get(), certificate, CERT_STORE_ADD_USE_EXISTING, &stored))
        return Fail("cannot add " + described + " to " + shown + ": " + ErrorText(GetLastError()));
    CertFreeCertificateContext(stored);
    std::printf("added to %s %s\n", shown, described.c_str());
    return 0;
}

} // namespace

// The value follows the words because several codes share one text; codes without words of their
// own go to ErrorText.
std::string PfxErrorText(DWORD error)
{
    const char* words = nullptr;
    switch (error) {
    case ERROR_INVALID_PASSWORD:
        words = "wrong password";
        break;
    case CRYPT_E_ASN1_EOD:
    case CRYPT_E_ASN1_BADTAG:
    case CRYPT_E_ASN1_CORRUPT:
        words = "not a PKCS#12 file, or a damaged one";
        break;
    case CRYPT_E_ASN1_LARGE:
        words = "the file asks for more work than allowed (over 1000000 iterations for a key, 4000000 in all, "
                "4096 bags or 64 keys)";
        break;
    case NTE_BAD_ALGID:
        words = "an algorithm or key type that cannot be read or kept (keys must be RSA, or EC of P-256, P-384 or "
                "P-521)";
        break;
    case NTE_BAD_KEY_STATE:
        words = "the private key may not be exported";
        break;
    case CRYPT_E_NOT_FOUND:
    case NTE_NO_KEY:
    case NTE_BAD_KEYSET:
        words = "the certificate has no private key";
        break;
    default:
        return ErrorText(error);
    }
    return std::string(words) + ": " + lz::ErrorNameAndNumber(error);
}

int ImportPfxFile(const Pkcs12Options& options, const std::string& path)
{
    std::string error;
    std::string contents;
    if (!lz::ReadFileContents(path, contents, error)) return Fail(error);
    std::vector<BYTE> bytes(contents.begin(), contents.end());
    std::optional<std::string> typed = Password(options, false, error);
    if (!typed) return Fail(error);
    const WidePassword password(*typed);

    const DWORD location = options.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER;
    // Opened before the import, which creates key containers: if MY cannot be opened, none has
    // been made yet.
    const lz::CertStorePtr personal(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, u"MY"));
    if (!personal) return Fail("cannot open store MY: " + ErrorText(GetLastError()));

    CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
    const DWORD flags = (options.notExportable ? 0 : CRYPT_EXPORTABLE) | (options.machine ? CRYPT_MACHINE_KEYSET : 0);
    lz::CertStorePtr imported(PFXImportCertStore(&blob, password.get(), flags));
    // An empty password may have been written either way.
    if (!imported && password.empty()) imported.reset(PFXImportCertStore(&blob, nullptr, flags));
    if (!imported) return Fail("cannot import " + path + ": " + PfxErrorText(GetLastError()));

    // One failure does not stop the rest: if the second of three certificates cannot be added, the
    // first and third are still handled and the exit code is 1.
    int result = 0;
    // CertEnumCertificatesInStore frees the context passed to it, so the body must not free c;
    // leaving the loop early would call for freeing it.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(imported.get(), c));) {
        const std::string described = Sha1Text(c) + "  " + SubjectText(c);
        const std::optional<lz::KeyProviderInfo> link = lz::GetKeyProviderInfo(c);
        if (!link) {
            if (const int failed = ImportAuthority(options, location, c, described)) result = failed;
            continue;
        }
        // Replacing makes a certificate already in MY take the link to the new container instead
        // of keeping its old one.
        if (!CertAddCertificateContextToStore(personal.get(), c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            // Saved first, because CryptAcquireContextW may overwrite the last error.
            const DWORD failure = GetLastError();
            HCRYPTPROV deleted = 0;
            // The import has made a key container that the certificate failed to reach MY with, so
            // it is deleted again. CRYPT_DELETEKEYSET yields no usable handle, hence no release.
            CryptAcquireContextW(&deleted, link->containerName.c_str(), link->providerName.c_str(), link->providerType,
                                 CRYPT_DELETEKEYSET | (link->flags & CRYPT_MACHINE_KEYSET));
            result = Fail("cannot add " + described + " to MY: " + ErrorText(failure));
            continue;
        }
        std::printf("imported %s  (key in %s)\n", described.c_str(), lz::Utf16ToUtf8(link->containerName).c_str());
    }
    return result;
}

int ExportPfxFile(const Pkcs12Options& options, PCCERT_CONTEXT certificate, const std::string& path)
{
    const lz::CertStorePtr single(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!single ||
        !CertAddCertificateContextToStore(single.get(), certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        return Fail("cannot prepare the export: " + ErrorText(GetLastError()));
    std::string error;
    // A mistyped password would leave a file that cannot be opened, so a typed one is asked for
    // twice.
    std::optional<std::string> typed = Password(options, options.passwordFile.empty(), error);
    if (!typed) return Fail(error);
    const WidePassword password(*typed);

    // The two REPORT flags make a missing or locked key an error instead of a file without it.
    constexpr DWORD kFlags = EXPORT_PRIVATE_KEYS | REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY | REPORT_NO_PRIVATE_KEY;
    CRYPT_DATA_BLOB blob{0, nullptr};
    std::vector<BYTE> bytes;
    // With no buffer the call only sets cbData to the size needed; the second call fills the
    // buffer and sets the size again, to which bytes is then cut.
    bool exported = PFXExportCertStoreEx(single.get(), &blob, password.get(), nullptr, kFlags);
    if (exported) {
        bytes.resize(blob.cbData);
        blob.pbData = bytes.data();
        exported = PFXExportCertStoreEx(single.get(), &blob, password.get(), nullptr, kFlags);
        bytes.resize(blob.cbData);
    }
    if (!exported) return Fail("cannot export " + Sha1Text(certificate) + ": " + PfxErrorText(GetLastError()));

    // The file holds a private key: only its owner may read it.
    if (!lz::WriteFileContents(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               lz::FileReaders::Owner, error))
        return Fail(error);
    std::printf("exported %s  %s\n", Sha1Text(certificate).c_str(), SubjectText(certificate).c_str());
    return 0;
}

} // namespace lzcert
