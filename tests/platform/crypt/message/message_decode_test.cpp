// Decoding the certificates-only reply that openssl crl2pkcs7 makes, and messages
// that are not what was asked for.
#include "tests/support/keys_fixture.h"

#include "tests/support/test_certificates.h"
#include "platform/crypt/handles.h"
#include "platform/crypt/message/message_decode.h"

using namespace lz::test;

namespace {

// Has openssl wrap certificates into a signed-data message without signers, feeds it to the
// message decoder and reads the parts back by index. MakeReply joins the certificates as PEM in
// the order given, which the tests then expect from the decoder. A message is opened, updated
// until the final piece, and only then queried; Number reads the parameters that are a single
// DWORD. Damaged or mismatched input has to be refused at the final update, except for a garbled
// certificate, which is passed through.
Bytes MakeReply(const std::vector<Bytes>& certificates, const std::string& name)
{
    std::string pem;
    for (const Bytes& certificate : certificates)
        pem += PemOf(certificate, "CERTIFICATE");
    const std::string chain = ScratchPath(name + ".pem");
    WriteFile(chain, Bytes(pem.begin(), pem.end()));
    const std::string reply = ScratchPath(name + ".p7b");
    const CommandResult made =
        RunCommand("openssl crl2pkcs7 -nocrl -certfile " + chain + " -outform DER -out " + reply);
    EXPECT_EQ(made.status, 0) << made.output;
    return ReadFile(reply);
}

DWORD Number(HCRYPTMSG message, DWORD param)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    // On failure the test is marked as failed and 0 is returned, so callers that index by the
    // result use ASSERT on it.
    EXPECT_TRUE(CryptMsgGetParam(message, param, 0, &value, &size)) << std::hex << GetLastError();
    return value;
}

TEST(MessageDecode, ReadsEveryCertificateOfACertificatesOnlyReplyInOrder)
{
    const std::vector<Bytes> chain = {MakeCertificate("end entity", "intermediate", 3),
                                      MakeCertificate("intermediate", "root", 2), MakeCertificate("root", "", 1)};
    const Bytes reply = MakeReply(chain, "chain");
    ASSERT_FALSE(reply.empty());

    // Given in two pieces, decoded at the final one.
    lz::CryptMessagePtr message(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(message);
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_STREAM_MSG_NOT_READY);
    // Ten bytes are far from a whole message, yet the call succeeds because FALSE says that more
    // will follow.
    ASSERT_TRUE(CryptMsgUpdate(message.get(), reply.data(), 10, FALSE));
    ASSERT_TRUE(CryptMsgUpdate(message.get(), reply.data() + 10, static_cast<DWORD>(reply.size() - 10), TRUE));

    EXPECT_EQ(Number(message.get(), CMSG_TYPE_PARAM), CMSG_SIGNED);
    ASSERT_EQ(Number(message.get(), CMSG_CERT_COUNT_PARAM), 3u);
    for (DWORD i = 0; i < 3; ++i) {
        size = 0;
        // The first call has no buffer and asks for the size, the second fetches the bytes.
        ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, i, nullptr, &size));
        Bytes der(size);
        ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, i, der.data(), &size));
        EXPECT_EQ(der, chain[i]) << i;
    }
    EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, 3, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
    EXPECT_EQ(Number(message.get(), CMSG_CRL_COUNT_PARAM), 0u);
    EXPECT_EQ(Number(message.get(), CMSG_SIGNER_COUNT_PARAM), 0u);
    // A value that cannot be the answer, so the 0 below must have been written by the call.
    size = 99;
    EXPECT_TRUE(CryptMsgGetParam(message.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size));
    EXPECT_EQ(size, 0u);
    char inner[64];
    size = sizeof inner;
    ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0, inner, &size));
    EXPECT_STREQ(inner, "1.2.840.113549.1.7.1");

    // After the final piece the message takes no more data, not even a single byte.
    EXPECT_FALSE(CryptMsgUpdate(message.get(), reply.data(), 1, TRUE));
    EXPECT_EQ(GetLastError(), CRYPT_E_MSG_ERROR);
}

TEST(MessageDecode, RefusesWhatIsNotAMessageOrNotOfTheTypeAskedFor)
{
    const Bytes reply = MakeReply({MakeCertificate("alone")}, "alone");
    struct Case {
        const char* what;
        Bytes bytes;
        DWORD type;
        DWORD error;
    };
    const std::string base64 = "MIIB";
    const Case cases[] = {
        {"Base64 text, not DER", Bytes(base64.begin(), base64.end()), 0, CRYPT_E_ASN1_BADTAG},
        {"nothing", {}, 0, CRYPT_E_ASN1_EOD},
        {"cut short", Bytes(reply.begin(), reply.begin() + reply.size() / 2), 0, CRYPT_E_ASN1_EOD},
        {"a certificate", MakeCertificate("not a message"), 0, CRYPT_E_ASN1_BADTAG},
        {"signed, enveloped asked for", reply, CMSG_ENVELOPED, CRYPT_E_INVALID_MSG_TYPE},
    };
    for (const Case& c : cases) {
        lz::CryptMessagePtr message(
            CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, c.type, 0, nullptr, nullptr));
        // Opening succeeds in each case, even with a type that will not match, since no bytes have
        // been seen yet.
        ASSERT_TRUE(message);
        EXPECT_FALSE(CryptMsgUpdate(message.get(), c.bytes.data(), static_cast<DWORD>(c.bytes.size()), TRUE)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what << std::hex << " got " << GetLastError();
        DWORD size = 0;
        // A message that failed to decode answers no queries.
        EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, nullptr, &size));
    }
}

TEST(MessageDecode, AnUnreadableCertificateIsHandedOutAsItIsAndTheOthersStillRead)
{
    const std::vector<Bytes> chain = {MakeCertificate("first"), MakeCertificate("second"), MakeCertificate("third")};
    const Bytes garbled = WithGarbledElement(MakeReply(chain, "garbled"), chain[1]);
    ASSERT_FALSE(garbled.empty());
    // The same garbling applied to the certificate alone gives the bytes that the decoder should
    // hand out for index 1.
    const Bytes unreadable = WithGarbledElement(chain[1], chain[1]);

    lz::CryptMessagePtr message(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(CryptMsgUpdate(message.get(), garbled.data(), static_cast<DWORD>(garbled.size()), TRUE))
        << std::hex << GetLastError();
    EXPECT_EQ(Number(message.get(), CMSG_TYPE_PARAM), CMSG_SIGNED);
    ASSERT_EQ(Number(message.get(), CMSG_CERT_COUNT_PARAM), 3u);
    const Bytes expected[] = {chain[0], unreadable, chain[2]};
    for (DWORD i = 0; i < 3; ++i) {
        DWORD size = 0;
        ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, i, nullptr, &size));
        Bytes der(size);
        ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, i, der.data(), &size));
        EXPECT_EQ(der, expected[i]) << i;
        const lz::CertContextPtr context(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
        // Only the middle certificate fails to parse; its neighbours show that the decoder found
        // the right element boundaries.
        EXPECT_EQ(context != nullptr, i != 1) << i;
    }
    DWORD size = 0;
    EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, 3, nullptr, &size));
    EXPECT_EQ(GetLastError(), CRYPT_E_INVALID_INDEX);
    EXPECT_EQ(Number(message.get(), CMSG_CRL_COUNT_PARAM), 0u);
    EXPECT_EQ(Number(message.get(), CMSG_SIGNER_COUNT_PARAM), 0u);

    // Leniency is for the certificates only: damage elsewhere still refuses the message.
    Bytes badSigners = garbled;
    // Without signers the message ends in an empty SET, the tag 0x31 and the length 0. Changing
    // the tag to 0x04 leaves all lengths right, so the wrong type is the only damage added.
    ASSERT_EQ(badSigners[badSigners.size() - 2], 0x31);
    badSigners[badSigners.size() - 2] = 0x04;
    lz::CryptMessagePtr refused(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    EXPECT_FALSE(CryptMsgUpdate(refused.get(), badSigners.data(), static_cast<DWORD>(badSigners.size()), TRUE));
    EXPECT_NE(GetLastError(), 0u);
}

} // namespace
