// The control's VerifySignature: signatures made by openssl (PKCS#7 and CMS, RSA and
// EC keys, with and without authenticated attributes), the issuers a message
// carries landing in the user's "CA" store once, and walks that end on cycles.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/crypt/crypt.h"
#include "platform/crypt/internal/openssl_aliases.h"
#include "src/control/certificate.h"
#include "src/control/control.h"
#include "src/foundation/base64.h"
#include "tests/support/error_description.h"
#include "tests/support/keys_fixture.h"
#include "tests/support/openssl_der.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using lz::Bstr;
using lz::ComPtr;
using namespace lz::test;

ComPtr<lz::Control> NewControl()
{
    ComPtr<lz::Control> control;
    EXPECT_EQ(lz::MakeObject<lz::Control>(control), S_OK);
    return control;
}

Bstr Base64Of(const Bytes& bytes)
{
    const std::string text = lz::Base64Encode(std::span<const BYTE>(bytes.data(), bytes.size()));
    // Base64 text is plain ASCII, so widening each char to a UTF-16 unit is exact.
    return Bstr(std::u16string(text.begin(), text.end()));
}

// The result, the signer's serial number and the record's text on failure.
struct Outcome {
    // Starts as a failure, so an outcome that was never filled in cannot pass for success.
    HRESULT result = E_FAIL;
    std::u16string serial;
    std::u16string record;
};

// Each call uses a new control, so nothing held in a control carries over between checks; the
// user's CA store does carry over. The signature is encoded to match the default INPUT_BASE64, so
// another option would need other input.
Outcome Verify(const std::u16string& message, const Bytes& signature, OPTION opt = INPUT_BASE64)
{
    Outcome outcome;
    ComPtr<lz::Control> control = NewControl();
    ICertificate* signer = nullptr;
    Bstr text(message);
    outcome.result = control->VerifySignature(text.get(), Base64Of(signature).get(), opt, &signer);
    if (signer) {
        Bstr serial;
        EXPECT_EQ(signer->get_SerialNumber(serial.out()), S_OK);
        outcome.serial = std::u16string(serial.view());
        // The signer comes back with a reference that the caller owns, so it is released once its
        // serial number is copied.
        signer->Release();
    }
    // The error text is read only on failure; after a success the field stays empty.
    if (FAILED(outcome.result)) outcome.record = ErrorDescription();
    return outcome;
}

std::vector<std::string> CaNames() { return Names(OpenSystem(u"CA").get()); }

// A CMS signature over the content by the key, carrying the certificates.
Bytes CmsSign(const Bytes& signerDer, EVP_PKEY* key, const std::vector<Bytes>& carried, const Bytes& content,
              unsigned int flags = 0)
{
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local copy. The
    // result is a new object that the caller must free, or null when the bytes do not parse.
    auto parse = [](const Bytes& der) {
        const unsigned char* p = der.data();
        return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    };
    lz::crypt::X509Ptr signer(parse(signerDer));
    const lz::X509StackPtr extra(sk_X509_new_null());
    for (const Bytes& der : carried)
        sk_X509_push(extra.get(), parse(der));
    // The BIO reads the caller's bytes in place without copying them, so content has to live until
    // CMS_sign is done.
    lz::crypt::BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // CMS_DETACHED leaves the content out of the message, which is why Verify has to supply it.
    // CMS_BINARY prevents line-end conversion, so exactly these bytes are hashed. The signer's
    // certificate is added by default, besides the ones in extra.
    lz::crypt::CmsContentInfoPtr cms(
        CMS_sign(signer.get(), key, extra.get(), data.get(), CMS_DETACHED | CMS_BINARY | flags));
    EXPECT_TRUE(cms);
    return lz::test::DerOf(i2d_CMS_ContentInfo, cms.get());
}

// Two key types times two commands give four signatures. Each is made over the four bytes "peer"
// and checked against the UTF-16 text u"peer", so the control has to hash one byte for each of
// these characters, not two.
TEST(VerifySignature, AcceptsWhatOpensslSigns)
{
    const Bytes content = {'p', 'e', 'e', 'r'};
    const std::string contentPath = ScratchPath("verify-content.txt");
    WriteFile(contentPath, content);
    for (const char* algorithm : {"rsa", "ec"}) {
        const std::string key = ScratchPath(std::string("verify-") + algorithm + ".key");
        const std::string cert = ScratchPath(std::string("verify-") + algorithm + ".pem");
        const std::string newKey =
            std::string(algorithm) == "ec" ? "-newkey ec -pkeyopt ec_paramgen_curve:P-256" : "-newkey rsa:2048";
        // The serial 0x0bcd has a leading zero digit, which the text expected below must keep:
        // "0bcd", lower case with two digits a byte.
        ASSERT_EQ(RunCommand("openssl req -x509 " + newKey + " -nodes -keyout " + key + " -out " + cert +
                             " -subj /CN=Peer -set_serial 0x0bcd -days 30")
                      .status,
                  0);
        // With -noattr the signature covers the digest of the content directly. The cms command
        // keeps the signed attributes, so there the signature covers the attributes, which in turn
        // hold the content's digest. The two take different paths through a verifier.
        const std::string bare =
            std::string("openssl smime -sign -noattr -md ") + (std::string(algorithm) == "rsa" ? "md5" : "sha1");
        for (const std::string& maker : {bare, std::string("openssl cms -sign -md sha256")}) {
            SCOPED_TRACE(std::string(algorithm) + ": " + maker);
            const std::string out = ScratchPath("verify.p7");
            ASSERT_EQ(RunCommand(maker + " -binary -outform DER -signer " + cert + " -inkey " + key + " -in " +
                                 contentPath + " -out " + out)
                          .status,
                      0);
            const Bytes signature = ReadFile(out);
            const Outcome good = Verify(u"peer", signature);
            EXPECT_EQ(good.result, S_OK);
            EXPECT_EQ(good.serial, u"0bcd");
            // One letter differs, so the message still parses and only the comparison fails. Any
            // failure code will do, but the error text must be exact.
            const Outcome bad = Verify(u"peeR", signature);
            EXPECT_LT(bad.result, 0);
            EXPECT_EQ(bad.record, u"signature error");
        }
    }
    // Not a signature at all, and nothing at all.
    EXPECT_EQ(Verify(u"peer", {'j', 'u', 'n', 'k'}).result, static_cast<HRESULT>(CRYPT_E_ASN1_BADTAG));
    // Empty input has a code of its own for data that ended too soon, apart from the bad tag of
    // "junk", whose first byte is 0x6A where a message starts with the SEQUENCE tag 0x30.
    EXPECT_EQ(Verify(u"peer", {}).result, static_cast<HRESULT>(CRYPT_E_ASN1_EOD));
}

TEST(VerifySignature, CarriedIssuersLandInTheCaStoreOnceAndCyclesEnd)
{
    // root -> intermediate -> signer, all carried; the signer itself stays out.
    CertificateSpec root, intermediate, signer;
    // A spec's signer is the key of the certificate above it: key 1 signs the intermediate and key
    // 2 the signer's certificate, whose own key 3 signs the message.
    root.subject = {{"CN", "Carried Root"}};
    root.key = TestKey(1);
    intermediate.subject = {{"CN", "Carried CA"}};
    intermediate.issuer = root.subject;
    intermediate.key = TestKey(2);
    intermediate.signer = TestKey(1);
    signer.subject = {{"CN", "Carried Signer"}};
    signer.issuer = intermediate.subject;
    signer.key = TestKey(3);
    signer.signer = TestKey(2);
    const Bytes rootDer = MakeCertificate(root), intermediateDer = MakeCertificate(intermediate),
                signerDer = MakeCertificate(signer);
    const Bytes content = {'c', 'a'};
    const Bytes signature = CmsSign(signerDer, TestKey(3), {intermediateDer, rootDer}, content);
    // The exact lists below need a CA store that starts out empty; nothing in this test empties
    // it.
    EXPECT_TRUE(CaNames().empty());
    EXPECT_EQ(Verify(u"ca", signature).result, S_OK);
    // The order is that of the walk up from the signer, the nearest issuer first, although the
    // root is an issuer only of the intermediate.
    EXPECT_EQ(CaNames(), (std::vector<std::string>{"Carried CA", "Carried Root"}));
    // The second check finds both issuers in the store already and must not add them again.
    EXPECT_EQ(Verify(u"ca", signature).result, S_OK);
    EXPECT_EQ(CaNames(), (std::vector<std::string>{"Carried CA", "Carried Root"}));
    // A failed check still leaves what it copied.
    EXPECT_LT(Verify(u"cb", signature).result, 0);

    // Two intermediates that certify each other.
    CertificateSpec a, b, looped;
    // The walk goes from Looped Signer to Loop A, to Loop B and back to Loop A, where it has to
    // stop. Each of the two is copied once, behind the certificates from the first part.
    a.subject = {{"CN", "Loop A"}};
    a.serial = {0x0a};
    a.issuer = Name{{"CN", "Loop B"}};
    b.subject = {{"CN", "Loop B"}};
    b.serial = {0x0b};
    b.issuer = Name{{"CN", "Loop A"}};
    looped.subject = {{"CN", "Looped Signer"}};
    looped.issuer = a.subject;
    looped.key = TestKey(3);
    const Bytes loopSignature =
        CmsSign(MakeCertificate(looped), TestKey(3), {MakeCertificate(a), MakeCertificate(b)}, content);
    EXPECT_EQ(Verify(u"ca", loopSignature).result, S_OK);
    EXPECT_EQ(CaNames(), (std::vector<std::string>{"Carried CA", "Carried Root", "Loop A", "Loop B"}));
}

TEST(VerifySignature, ALongCarriedChainCopiesAtMostThirtyTwoIssuers)
{
    // Each certificate issued by the next: a page could fill the user's store.
    constexpr int kLength = 2000;
    std::vector<Bytes> chain;
    for (int i = 0; i < kLength; ++i) {
        CertificateSpec spec;
        spec.subject = {{"CN", "link " + std::to_string(i)}};
        spec.issuer = Name{{"CN", "link " + std::to_string(i + 1)}};
        spec.key = TestKey(3);
        // The leading 1 keeps the number positive and the other two bytes hold i, so every serial
        // is distinct: i = 1999 is 0x07CF and gives 01 07 CF.
        spec.serial = {1, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        chain.push_back(MakeCertificate(spec));
    }
    // "link 0" signs the message and the other 1999 are carried along. The last one names "link
    // 2000" as its issuer, which is not among them.
    const Bytes signature =
        CmsSign(chain[0], TestKey(3), std::vector<Bytes>(chain.begin() + 1, chain.end()), {'l'});
    // The clock starts after the 2000 certificates are made and the message is signed, so the five
    // seconds bound the check alone.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Verify(u"l", signature).result, S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::vector<std::string> copied = CaNames();
    // The walk stops after 32 copies, link 1 to link 32, yet the signature itself still verifies.
    // The fatal check on the size also guards front() and back() against an empty list.
    ASSERT_EQ(copied.size(), 32u);
    EXPECT_EQ(copied.front(), "link 1");
    EXPECT_EQ(copied.back(), "link 32");
}

} // namespace
