/*
 * Makes signers for the message tests in two ways: a three-level certificate chain whose leaf key
 * lives in a key container, and a self-signed certificate from the openssl command. For the chain
 * the container's key comes first, because the leaf certificate is built around its exported
 * public key; the leaf's context is then linked back to the container. Root and intermediate are
 * signed with the shared test keys and get no such link.
 */
#include "tests/support/signing_fixture.h"

#include "platform/crypt/certificate/certificate_properties.h"
#include "platform/crypt/provider/key_container.h"
#include "tests/support/test_certificates.h"

#include <cstdio>

namespace lz::test {

SigningChain MakeSigningChain(const std::string& commonName, DWORD bits)
{
    SigningChain chain;
    chain.container = FreshContainerName("signer");
    // The upper 16 bits of the flags carry the key length: 1024 << 16 is 0x04000000.
    ProviderPtr provider = NewContainerWithKey(chain.container, AT_SIGNATURE, bits << 16);
    PkeyPtr publicKey = PublicKeyOf(ExportedPublicKeyDer(provider.get(), AT_SIGNATURE));

    CertificateSpec root;
    root.subject = {{"CN", "Signing Root"}};
    root.key = TestKey(1);
    root.serial = {1};
    root.authority = true;
    chain.rootDer = MakeCertificate(root);

    CertificateSpec intermediate;
    intermediate.subject = {{"CN", "Signing CA"}};
    // Issuer name and signing key must both match the level above, or the chain does not verify;
    // the leaf repeats this with TestKey(2).
    intermediate.issuer = root.subject;
    intermediate.key = TestKey(2);
    intermediate.signer = TestKey(1);
    intermediate.serial = {2};
    intermediate.authority = true;
    chain.intermediateDer = MakeCertificate(intermediate);

    CertificateSpec signer;
    signer.subject = {{"CN", commonName}};
    signer.issuer = intermediate.subject;
    // Only the public half is needed here, since the intermediate's key signs the certificate.
    signer.key = publicKey.get();
    signer.signer = TestKey(2);
    signer.serial = {0x2a};
    chain.signerDer = MakeCertificate(signer);

    auto parse = [](const Bytes& der) {
        return CertContextPtr(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(),
                                                           static_cast<DWORD>(der.size())));
    };
    chain.root = parse(chain.rootDer);
    chain.intermediate = parse(chain.intermediateDer);
    chain.signer = parse(chain.signerDer);
    KeyProviderInfo info;
    info.containerName = chain.container;
    info.providerName = MS_ENHANCED_PROV_W;
    info.providerType = PROV_RSA_FULL;
    info.keySpec = AT_SIGNATURE;
    // The link is a property of this context and not part of signerDer, so parsing the DER again
    // gives a certificate without it.
    EXPECT_TRUE(SetKeyProviderInfo(chain.signer.get(), info));
    return chain;
}

Bytes MakePeerSigner(const std::string& name, const std::string& algorithm)
{
    const std::string key = ScratchPath(name + ".key");
    const std::string certificate = ScratchPath(name + ".pem");
    // Any algorithm other than "ec" gets RSA with 2048 bits.
    const std::string newKey =
        algorithm == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256" : "-newkey rsa:2048";
    const CommandResult made = RunCommand("openssl req -x509 " + newKey + " -nodes -keyout " + key + " -out " +
                                          certificate + " -subj /CN=" + name + " -days 30");
    EXPECT_EQ(made.status, 0) << made.output;
    const std::string der = ScratchPath(name + ".der");
    EXPECT_EQ(RunCommand("openssl x509 -in " + certificate + " -outform DER -out " + der).status, 0);
    return ReadFile(der);
}

std::string Sha1Hex(PCCERT_CONTEXT context)
{
    std::string text;
    // Two hexadecimal digits and the terminating null.
    char digit[3];
    for (BYTE b : CertificateSha1(context)) {
        std::snprintf(digit, sizeof digit, "%02X", b);
        text += digit;
    }
    return text;
}

} // namespace lz::test
