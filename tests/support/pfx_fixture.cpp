/*
 * Makes certificates with their keys, either as plain OpenSSL objects or linked to a key
 * container, and packs them into PKCS #12 files. MakePfx builds such a file in memory through the
 * library, while OpensslPfx has the openssl command build one from scratch files, so tests can
 * compare two producers. ContainerCount and CertificatesOf let a test look at what an import or
 * export left behind.
 */
#include "tests/support/pfx_fixture.h"

#include "platform/base/openssl_handles.h"
#include "platform/crypt/certificate/certificate_properties.h"
#include "tests/support/test_certificates.h"

#include <atomic>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace lz::test {

RsaIdentity MakeRsaIdentity(const std::string& commonName, const std::string& issuer, EVP_PKEY* signer, int bits)
{
    RsaIdentity identity;
    identity.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(bits)));
    EXPECT_TRUE(identity.key);
    static std::atomic<int> serial{1};
    CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    if (!issuer.empty()) spec.issuer = Name{{"CN", issuer}};
    // The mask keeps the serial within 0 to 127, one byte with the sign bit clear: 127 stays 127,
    // and the next value, 128, becomes 0. Serials therefore repeat after 128 identities in one
    // process.
    spec.serial = {static_cast<std::uint8_t>(serial.fetch_add(1) & 0x7F)};
    spec.key = identity.key.get();
    spec.signer = signer;
    identity.certificate = MakeCertificate(spec);
    return identity;
}

LinkedCertificate MakeLinkedCertificate(const std::string& commonName, bool exportable, const char16_t* provider)
{
    LinkedCertificate linked;
    linked.container = FreshContainerName("pfx");
    // The container is made with the default provider; the provider argument goes only into the
    // link below, so a test can choose the name recorded there.
    ProviderPtr opened =
        NewContainerWithKey(linked.container, AT_KEYEXCHANGE, (1024u << 16) | (exportable ? CRYPT_EXPORTABLE : 0));
    PkeyPtr publicKey = PublicKeyOf(ExportedPublicKeyDer(opened.get(), AT_KEYEXCHANGE));
    CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    spec.issuer = Name{{"CN", "authority"}};
    spec.key = publicKey.get();
    spec.signer = TestKey(0);
    const Bytes der = MakeCertificate(spec);
    linked.certificate.reset(
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    KeyProviderInfo info;
    info.containerName = linked.container;
    info.providerName = provider;
    info.providerType = PROV_RSA_FULL;
    info.keySpec = AT_KEYEXCHANGE;
    EXPECT_TRUE(SetKeyProviderInfo(linked.certificate.get(), info));
    return linked;
}

namespace {
X509* ParseX509(const Bytes& der)
{
    // d2i_X509 advances the pointer, so it works on a copy. The caller owns the result, which is
    // null for bytes that don't parse.
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}
} // namespace

Bytes MakePfx(const PfxSpec& spec)
{
    const X509Ptr certificate(spec.certificate.empty() ? nullptr : ParseX509(spec.certificate));
    const X509StackPtr others(sk_X509_new_null());
    for (const Bytes& der : spec.others)
        sk_X509_push(others.get(), ParseX509(der));
    const Pkcs12Ptr file(PKCS12_create(spec.password, nullptr, spec.key, certificate.get(), others.get(),
                                       spec.keyCipher, spec.certificateCipher, spec.iterations, spec.macIterations, 0));
    EXPECT_TRUE(file);
    OpenSslBytes der;
    // When creation or encoding fails, the length becomes 0 and the result is an empty vector.
    const int length = file ? i2d_PKCS12(file.get(), der.put()) : 0;
    return Bytes(der.get(), der.get() + (length > 0 ? length : 0));
}

Bytes OpensslPfx(EVP_PKEY* key, const Bytes& certificate, const std::string& password, const std::string& options)
{
    static std::atomic<int> counter{0};
    const std::string base = ScratchPath("openssl-" + std::to_string(counter.fetch_add(1)));
    {
        // The inner scope closes the BIO, which flushes the key to disk before the openssl command
        // reads it.
        const BioPtr out(BIO_new_file((base + ".key").c_str(), "w"));
        EXPECT_EQ(PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    }
    const std::string pem = PemOf(certificate, "CERTIFICATE");
    WriteFile(base + ".pem", Bytes(pem.begin(), pem.end()));
    // options goes in unquoted so that it can hold several arguments. The paths and the password
    // stand in single quotes, so the password can't contain one itself.
    const CommandResult made = RunCommand("openssl pkcs12 -export " + options + " -inkey '" + base + ".key' -in '" +
                                          base + ".pem' -passout 'pass:" + password + "' -out '" + base + ".p12'");
    EXPECT_EQ(made.status, 0) << made.output;
    return ReadFile(base + ".p12");
}

std::size_t ContainerCount()
{
    return KeyContainerSummaries(false).size();
}

std::vector<CertContextPtr> CertificatesOf(HCERTSTORE store)
{
    std::vector<CertContextPtr> certificates;
    // Each enumeration step frees the context passed in, so the vector keeps its own duplicate.
    // The loop ends on null, with no context left to free.
    for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c));)
        certificates.emplace_back(CertDuplicateCertificateContext(c));
    return certificates;
}

} // namespace lz::test
