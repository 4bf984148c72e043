/*
 * Makes certificates whose private key sits in a key container and also in a PEM file, and runs
 * messages for them through the CryptoAPI message calls. MakeRecipient yields the certificate
 * context that Encrypt takes, and StoreOf gathers such recipients into the store that Decrypt
 * searches. Decrypt finds the private key through the provider link on a certificate, so the link
 * has to be set before StoreOf copies the certificate.
 */
#include "tests/support/envelope_fixture.h"

#include "platform/base/bstr.h"
#include "platform/base/openssl_handles.h"
#include "platform/crypt/provider/key_container_link.h"
#include "tests/support/test_certificates.h"

#include <openssl/pem.h>

namespace lz::test {

Recipient MakeRecipient(const std::string& commonName, std::uint8_t serial, bool subjectKeyId)
{
    Recipient recipient;
    recipient.container = FreshContainerName("envelope");
    // The upper 16 bits of the flags hold the key length: 1024 << 16 is 0x04000000, which leaves
    // the low bits free for CRYPT_EXPORTABLE.
    ProviderPtr provider = NewContainerWithKey(recipient.container, AT_KEYEXCHANGE, (1024u << 16) | CRYPT_EXPORTABLE);
    PkeyPtr publicKey = PublicKeyOf(ExportedPublicKeyDer(provider.get(), AT_KEYEXCHANGE));
    CertificateSpec spec;
    spec.subject = {{"CN", commonName}};
    spec.issuer = Name{{"CN", "envelope authority"}};
    spec.serial = {serial};
    // The certificate carries the container's public key but is signed with a separate test key,
    // as its issuer is a different name.
    spec.key = publicKey.get();
    spec.signer = TestKey(1);
    spec.subjectKeyId = subjectKeyId;
    recipient.der = MakeCertificate(spec);
    recipient.certificate.reset(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                             recipient.der.data(),
                                                             static_cast<DWORD>(recipient.der.size())));
    KeyProviderInfo info;
    info.containerName = recipient.container;
    info.providerName = MS_ENHANCED_PROV_W;
    info.providerType = PROV_RSA_FULL;
    info.keySpec = AT_KEYEXCHANGE;
    EXPECT_TRUE(SetKeyProviderInfo(recipient.certificate.get(), info));

    // The same key for the openssl command, as a peer would hold it.
    KeyPtr key;
    EXPECT_TRUE(CryptGetUserKey(provider.get(), AT_KEYEXCHANGE, key.put()));
    crypt::EvpPkeyPtr pair = KeyPairOf(key.get());
    const BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), pair.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* text = nullptr;
    // text points into the BIO's own memory and has no terminating zero, so the bytes are copied
    // by length while bio is alive.
    const long length = BIO_get_mem_data(bio.get(), &text);
    const std::string stem = ScratchPath(Utf16ToUtf8(recipient.container));
    recipient.keyPem = stem + ".key.pem";
    WriteFile(recipient.keyPem, Bytes(text, text + length));
    recipient.certificatePem = stem + ".cert.pem";
    const std::string pem = PemOf(recipient.der, "CERTIFICATE");
    WriteFile(recipient.certificatePem, BytesOf(pem));
    return recipient;
}

CertStorePtr StoreOf(const std::vector<const Recipient*>& recipients)
{
    CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    // ADD_ALWAYS does not look for an equal certificate, so a recipient listed twice gets two
    // entries.
    for (const Recipient* recipient : recipients)
        EXPECT_TRUE(CertAddCertificateContextToStore(store.get(), recipient->certificate.get(),
                                                     CERT_STORE_ADD_ALWAYS, nullptr));
    return store;
}

bool Encrypt(const std::vector<PCCERT_CONTEXT>& recipients, const Bytes& plain, Bytes& message, const char* algorithm)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(algorithm);
    DWORD size = 0;
    // The call with a null buffer only asks for a size, which may exceed that of the finished
    // message; the size from the second call then trims the vector. If the second call fails,
    // message has already been resized, so use it only after true.
    if (!CryptEncryptMessage(&para, static_cast<DWORD>(recipients.size()), recipients.data(), plain.data(),
                             static_cast<DWORD>(plain.size()), nullptr, &size))
        return false;
    message.resize(size);
    if (!CryptEncryptMessage(&para, static_cast<DWORD>(recipients.size()), recipients.data(), plain.data(),
                             static_cast<DWORD>(plain.size()), message.data(), &size))
        return false;
    message.resize(size);
    return true;
}

bool Decrypt(HCERTSTORE store, const Bytes& message, Bytes& plain)
{
    CRYPT_DECRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.cCertStore = 1;
    // The array of stores has a single element, the parameter itself, which outlives both calls.
    para.rghCertStore = &store;
    DWORD size = 0;
    if (!CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), nullptr, &size, nullptr))
        return false;
    plain.resize(size);
    if (!CryptDecryptMessage(&para, message.data(), static_cast<DWORD>(message.size()), plain.data(), &size, nullptr))
        return false;
    plain.resize(size);
    return true;
}

} // namespace lz::test
