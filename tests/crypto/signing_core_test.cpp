// SignBytes: the certificates each form carries, attached and detached content,
// issuer walks that end on cycles, and the platform's error when signing fails.
#include "src/crypto/signing_core.h"

#include "platform/crypt/message/message_decode.h"
#include "platform/crypt/message/message_signing.h"
#include "platform/crypt/provider/provider_handles.h"
#include "tests/support/signing_fixture.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <map>

namespace lz {
namespace {

using test::Bytes;
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The certificates keep the order in which the message carries them, which the tests compare as a
// list. For a detached message, content stays empty.
struct Decoded {
    std::vector<Bytes> certificates;
    Bytes content;
};

// Takes a message apart with the platform's decoder, so that SignBytes is checked by other code
// than its own. The whole message is given in one final update, and the parameters are read after
// that.
Decoded Decode(const ByteBuffer& message)
{
    Decoded decoded;
    CryptMessagePtr handle(CryptMsgOpenToDecode(kEncoding, 0, CMSG_SIGNED, 0, nullptr, nullptr));
    EXPECT_TRUE(CryptMsgUpdate(handle.get(), message.data(), message.size(), TRUE)) << std::hex << GetLastError();
    DWORD count = 0, size = sizeof count;
    EXPECT_TRUE(CryptMsgGetParam(handle.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &size));
    for (DWORD i = 0; i < count; ++i) {
        // Each parameter is fetched in two calls: a null buffer asks for the size, and the second
        // call fills a buffer of that size. The size is reset because the previous call left its
        // own value there.
        size = 0;
        CryptMsgGetParam(handle.get(), CMSG_CERT_PARAM, i, nullptr, &size);
        Bytes der(size);
        CryptMsgGetParam(handle.get(), CMSG_CERT_PARAM, i, der.data(), &size);
        decoded.certificates.push_back(der);
    }
    size = 0;
    CryptMsgGetParam(handle.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size);
    decoded.content.resize(size);
    // Without content the vector's data() may be null, which would turn this into another size
    // query, so the call is left out.
    if (size) CryptMsgGetParam(handle.get(), CMSG_CONTENT_PARAM, 0, decoded.content.data(), &size);
    return decoded;
}

// Issuers by the DER of the subject, as a store would answer.
IssuerLookup LookupFrom(const std::map<Bytes, PCCERT_CONTEXT>& issuers)
{
    // The map is captured by value because callers pass temporaries, which are gone before the
    // lookup is used. The certificate contexts in it are only borrowed and must outlive the
    // lookup.
    return [issuers](PCCERT_CONTEXT subject) {
        // Looking up by encoded bytes finds a certificate through whichever context presents it;
        // comparing pointers would miss a second context of the same certificate.
        const auto found = issuers.find(Bytes(subject->pbCertEncoded, subject->pbCertEncoded + subject->cbCertEncoded));
        return found == issuers.end() ? CertContextPtr() : DuplicateContext(found->second);
    };
}

// Returns 0 when the first signer's signature fits the given content, otherwise the platform's
// last error. With no callback for finding the signer, the platform takes the certificate from the
// message itself.
DWORD VerifyDetached(const ByteBuffer& message, const ByteBuffer& content)
{
    CRYPT_VERIFY_MESSAGE_PARA para{sizeof(CRYPT_VERIFY_MESSAGE_PARA), kEncoding, 0, nullptr, nullptr};
    const BYTE* parts[] = {content.data()};
    const DWORD sizes[] = {content.size()};
    return CryptVerifyDetachedMessageSignature(&para, 0, message.data(), message.size(), 1, parts, sizes, nullptr)
               ? 0
               : GetLastError();
}

class SignBytesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { chain_ = new test::SigningChain(test::MakeSigningChain("Bytes Signer")); }
    static void TearDownTestSuite()
    {
        delete chain_;
        chain_ = nullptr;
    }
    static test::SigningChain* chain_;
};
test::SigningChain* SignBytesTest::chain_ = nullptr;

TEST_F(SignBytesTest, CarriesTheChainUnlessMinimalAndTheContentOnlyWhenAttached)
{
    // The root has no entry, so the walk runs from signer to intermediate to root and ends there
    // with an empty answer.
    const IssuerLookup lookup = LookupFrom(
        {{chain_->signerDer, chain_->intermediate.get()}, {chain_->intermediateDer, chain_->root.get()}});
    const ByteBuffer content("abc");
    // The last case adds OUTPUT_HEX and still expects a message that decodes as binary, because
    // SignBytes leaves the text form to its callers.
    const struct {
        OptionFlags opt;
        std::vector<Bytes> certificates;
        Bytes content;
    } cases[] = {
        {0, {chain_->signerDer, chain_->intermediateDer, chain_->rootDer}, {}},
        {option::INNER_CONTENT, {chain_->signerDer, chain_->intermediateDer, chain_->rootDer}, {'a', 'b', 'c'}},
        {option::MIN_CERTSTORE, {chain_->signerDer}, {}},
        {option::MIN_CERTSTORE | option::INNER_CONTENT | option::OUTPUT_HEX, {chain_->signerDer}, {'a', 'b', 'c'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opt);
        ByteBuffer message;
        ASSERT_EQ(SignBytes(chain_->signer.get(), content.bytes(), c.opt, lookup, message), 0u);
        const Decoded decoded = Decode(message);
        EXPECT_EQ(decoded.certificates, c.certificates);
        EXPECT_EQ(decoded.content, c.content);
        EXPECT_EQ(VerifyDetached(message, content), 0u);
        // One changed byte must spoil the signature. For attached cases this also shows that the
        // content passed in is what gets verified, since the message itself still holds "abc".
        EXPECT_EQ(VerifyDetached(message, ByteBuffer("abd")), NTE_BAD_SIGNATURE);
    }
    // Empty content is signed as empty content.
    ByteBuffer empty;
    ASSERT_EQ(SignBytes(chain_->signer.get(), {}, option::INNER_CONTENT, lookup, empty), 0u);
    EXPECT_TRUE(Decode(empty).content.empty());
    EXPECT_EQ(VerifyDetached(empty, ByteBuffer()), 0u);
}

TEST_F(SignBytesTest, AnIssuerCycleEndsTheWalk)
{
    // Two intermediates that certify each other, and a signer that points at itself.
    const Bytes a = test::MakeCertificate("cycle a", "cycle b", 7);
    const Bytes b = test::MakeCertificate("cycle b", "cycle a", 8);
    CertContextPtr first(CertCreateCertificateContext(kEncoding, a.data(), static_cast<DWORD>(a.size())));
    CertContextPtr second(CertCreateCertificateContext(kEncoding, b.data(), static_cast<DWORD>(b.size())));
    ByteBuffer message;
    // The answers lead from the signer to a, from a to b, and from b back to a. The walk must stop
    // on meeting a again, leaving three certificates; following answers blindly would never end.
    ASSERT_EQ(SignBytes(chain_->signer.get(), ByteBuffer("x").bytes(), 0,
                        LookupFrom({{chain_->signerDer, first.get()}, {a, second.get()}, {b, first.get()}}), message),
              0u);
    EXPECT_EQ(Decode(message).certificates, (std::vector<Bytes>{chain_->signerDer, a, b}));
    // Here the signer is its own issuer, so the walk ends at the first step and the certificate is
    // carried once, not twice.
    ASSERT_EQ(SignBytes(chain_->signer.get(), ByteBuffer("x").bytes(), 0,
                        LookupFrom({{chain_->signerDer, chain_->signer.get()}}), message),
              0u);
    EXPECT_EQ(Decode(message).certificates, (std::vector<Bytes>{chain_->signerDer}));
}

TEST_F(SignBytesTest, FailsWithThePlatformsErrorAndNoMessage)
{
    // The buffer starts with old bytes so that the check below proves it is emptied on failure. A
    // caller can then not mistake earlier contents for a message.
    ByteBuffer message("left over");
    EXPECT_EQ(SignBytes(chain_->intermediate.get(), ByteBuffer("x").bytes(), 0, LookupFrom({}), message),
              CRYPT_E_NO_KEY_PROPERTY);
    EXPECT_TRUE(message.empty());
}

} // namespace
} // namespace lz
