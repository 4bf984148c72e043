/*
 * Builds the certificates, requests and replies that the enrollment tests feed to the control, and
 * looks up what the control left in the stores and the registry. Certificates and messages travel
 * between the helpers as DER bytes; each helper parses them into OpenSSL objects, works on those
 * and encodes the result again. Roots, intermediates and certificates for requests all pass
 * through Issue, which differs only in the issuer, the key and the authority flag it is given. A
 * usual run makes an authority, creates a request, issues a certificate for it, wraps that as
 * PKCS#7 and then queries the stores.
 */
#include "enroll_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/com/errorinfo.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "platform/crypt/provider/provider_handles.h"
#include "platform/registry/registry.h"
#include "src/foundation/base64.h"
#include "tests/support/openssl_der.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace lz::test {
namespace {

using PkeyPtr = EvpPkeyPtr;

// Null when the bytes do not parse. d2i_X509 moves the pointer it is given, so it works on a copy.
X509Ptr ParseCertificate(const Bytes& der)
{
    const unsigned char* cursor = der.data();
    return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

Bytes CertificateDer(X509* certificate)
{
    return DerOf(i2d_X509, certificate);
}

// A failed ASSERT returns from this helper only; Issue carries on and signs without the extension.
// X509_add_ext stores a copy, so the extension is still freed here, and -1 appends it.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const X509ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    ASSERT_TRUE(extension);
    X509_add_ext(certificate, extension.get(), -1);
}

// A certificate for subjectKey named commonName, issued (and signed) by issuer, or
// self-signed when issuer is null.
Bytes Issue(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey, long serial,
            bool authority)
{
    X509Ptr certificate(X509_new());
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // The name is copied, so the CN must already be in it for a self-signed certificate to get a
    // matching issuer.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    // Validity begins an hour in the past and ends 365 days from now, so the certificate is
    // already valid when a test uses it.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600L * 24 * 365);
    X509_set_pubkey(certificate.get(), subjectKey);
    if (authority)
        AddExtension(certificate.get(), issuer ? issuer : certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    // Signing comes last because the signature covers all the fields set above. X509_sign returns
    // the signature's length, or 0 on failure.
    EXPECT_GT(X509_sign(certificate.get(), issuerKey, EVP_sha256()), 0);
    return CertificateDer(certificate.get());
}

} // namespace

ComPtr<CertEnroll> NewEnroll()
{
    ComPtr<CertEnroll> enroll;
    EXPECT_EQ(MakeObject<CertEnroll>(enroll), S_OK);
    return enroll;
}

Bytes CreateRequest(CertEnroll& enroll)
{
    Bstr request;
    const HRESULT hr = enroll.createPKCS10(nullptr, nullptr, request.out());
    EXPECT_EQ(hr, S_OK) << std::hex << hr << " " << Utf16ToUtf8(ErrorDescription());
    const ByteBuffer der = Base64Decode(Utf16ToUtf8(request.view()));
    return Bytes(der.data(), der.data() + der.size());
}

// The result is the whole SubjectPublicKeyInfo, algorithm included, which is the form RecordHash
// takes. It is empty when the request does not parse. The inner key object still belongs to the
// request and is not freed separately.
Bytes RequestPublicKey(const Bytes& request)
{
    const unsigned char* cursor = request.data();
    const X509ReqPtr parsed(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request.size())));
    if (!parsed) return {};
    return DerOf(i2d_X509_PUBKEY, X509_REQ_get_X509_PUBKEY(parsed.get()));
}

// Two digits for each byte, high half first: 0xA3 gives "a3", and the 20 bytes of SHA-1 give 40
// characters.
std::string RecordHash(const Bytes& subjectPublicKeyInfo)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(subjectPublicKeyInfo.data(), subjectPublicKeyInfo.size(), digest);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::string RecordPath(const std::string& hash)
{
    return "Software\\Quillmere\\CertEnroll\\" + hash;
}

// False for any failure to open the key, not only for a missing one.
bool RecordExists(const std::string& hash)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, RecordPath(hash).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

Authority MakeRoot(const std::string& name, int keyIndex)
{
    EVP_PKEY* key = TestKey(keyIndex);
    return Authority{name, key, Issue(key, name, nullptr, key, 1, true)};
}

// The parent's certificate must parse, since Issue would take a null issuer for a self-signed
// certificate and use the subject's own name. The serial is always 2, so two intermediates of one
// parent share issuer and serial.
Authority MakeIntermediate(const std::string& name, const Authority& parent, int keyIndex)
{
    EVP_PKEY* key = TestKey(keyIndex);
    const X509Ptr parentCertificate = ParseCertificate(parent.certificate);
    return Authority{name, key, Issue(key, name, parentCertificate.get(), parent.key, 2, true)};
}

Bytes IssueForRequest(const Bytes& request, const Authority& issuer, long serial, const std::string& commonName)
{
    const unsigned char* cursor = request.data();
    const X509ReqPtr parsed(d2i_X509_REQ(nullptr, &cursor, static_cast<long>(request.size())));
    if (!parsed) return {};
    // X509_REQ_get_pubkey hands over a reference of its own, so this one has to be released.
    const PkeyPtr key(X509_REQ_get_pubkey(parsed.get()));
    const X509Ptr issuerCertificate = ParseCertificate(issuer.certificate);
    return Issue(key.get(), commonName, issuerCertificate.get(), issuer.key, serial, false);
}

// The message carries no signer and no content, just the certificates. The type must be set before
// the content and the certificates, which are stored in the signed-data part it creates.
// PKCS7_add_certificate takes its own reference, so the local one can go at the end of each round.
Bytes CertificatesMessage(const std::vector<Bytes>& certificates)
{
    const Pkcs7Ptr message(PKCS7_new());
    PKCS7_set_type(message.get(), NID_pkcs7_signed);
    PKCS7_content_new(message.get(), NID_pkcs7_data);
    for (const Bytes& der : certificates) {
        const X509Ptr certificate = ParseCertificate(der);
        PKCS7_add_certificate(message.get(), certificate.get());
    }
    return DerOf(i2d_PKCS7, message.get());
}

std::u16string Base64Text(const Bytes& bytes)
{
    return Utf8ToUtf16(Base64Encode(bytes));
}

// Empty for bytes that do not parse or are not signed data. With no certificates in the message
// the stack is null, sk_X509_num gives -1 and the loop does not run.
std::vector<Bytes> MessageOrder(const Bytes& message)
{
    const unsigned char* cursor = message.data();
    const Pkcs7Ptr parsed(d2i_PKCS7(nullptr, &cursor, static_cast<long>(message.size())));
    std::vector<Bytes> order;
    if (!parsed || !PKCS7_type_is_signed(parsed.get())) return order;
    STACK_OF(X509)* certificates = parsed->d.sign->cert;
    for (int i = 0; i < sk_X509_num(certificates); ++i)
        order.push_back(CertificateDer(sk_X509_value(certificates, i)));
    return order;
}

namespace {
// Opens the current user's store read-only, so a lookup cannot change what a test is checking.
// Null means that the store did not open, the bytes made no context or the certificate is not
// there.
CertContextPtr FindInStore(const char16_t* store, const Bytes& certificate)
{
    const CertStorePtr opened(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                            CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, store));
    if (!opened) return nullptr;
    const CertContextPtr wanted(CertCreateCertificateContext(
        X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate.data(), static_cast<DWORD>(certificate.size())));
    if (!wanted) return nullptr;
    return CertContextPtr(CertFindCertificateInStore(opened.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                     CERT_FIND_EXISTING, wanted.get(), nullptr));
}
} // namespace

// False also covers a store that could not be opened, so an expected absence does not prove that
// the store exists.
bool StoreHolds(const char16_t* store, const Bytes& certificate)
{
    return FindInStore(store, certificate) != nullptr;
}

// The link is read from the copy in the store, so it shows what installing the certificate
// attached to it; the caller's bytes carry no such link.
std::optional<KeyProviderInfo> StoredLink(const char16_t* store, const Bytes& certificate)
{
    const CertContextPtr found = FindInStore(store, certificate);
    if (!found) return std::nullopt;
    return GetKeyProviderInfo(found.get());
}

} // namespace lz::test
