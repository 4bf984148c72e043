// Messages far larger than any real one: thousands of recipient infos or carried
// certificates cost time and memory in proportion to the message, and end in the
// message's result or a clear error.
#include "tests/support/envelope_fixture.h"
#include "tests/support/test_certificates.h"
#include "platform/crypt/message/message_decode.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

using namespace lz::test;

namespace {

// Builds messages with very many repeated parts and checks that reading them ends in the right
// answer. One test encrypts to the same recipient many times over and opens the result with a
// stranger's store, which must fail with the ordinary error for having no key. The other assembles
// a signed-data message full of certificates with OpenSSL and reads it back through the decoding
// calls, including the last index and the one past it.
constexpr std::size_t kManyRecipients = 20000;
constexpr std::size_t kManyCertificates = 5000;

TEST(MessageLimits, ThousandsOfRecipientInfosNoneOursFailClearly)
{
    const Recipient alice = MakeRecipient("alice-limits", 7);
    const Recipient bob = MakeRecipient("bob-limits", 8);
    // The same context is repeated, so every recipient info names bob, and the whole list must be
    // searched before the call can say that alice has no key.
    const std::vector<PCCERT_CONTEXT> list(kManyRecipients, bob.certificate.get());
    Bytes message;
    ASSERT_TRUE(Encrypt(list, BytesOf("for bob only"), message, szOID_NIST_AES256_CBC));
    const lz::CertStorePtr store = StoreOf({&alice});
    Bytes opened;
    EXPECT_FALSE(Decrypt(store.get(), message, opened));
    EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
    EXPECT_TRUE(opened.empty());
}

TEST(MessageLimits, ThousandsOfCarriedCertificatesAreEachRead)
{
    const Bytes der = MakeCertificate("carried");
    const unsigned char* p = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                            X509_free);
    // The structure is signed data without a signer, which is enough to carry certificates.
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(PKCS7_new(), PKCS7_free);
    ASSERT_TRUE(certificate && p7);
    ASSERT_EQ(PKCS7_set_type(p7.get(), NID_pkcs7_signed), 1);
    ASSERT_EQ(PKCS7_content_new(p7.get(), NID_pkcs7_data), 1);
    // PKCS7_add_certificate takes its own reference each time, so one parsed object can be added
    // 5000 times and `certificate` still frees only its own.
    for (std::size_t i = 0; i < kManyCertificates; ++i) ASSERT_EQ(PKCS7_add_certificate(p7.get(), certificate.get()), 1);
    // A null pointer asks the encoder to allocate the buffer, which is why it is copied and then
    // given back with OPENSSL_free.
    unsigned char* encoded = nullptr;
    const int size = i2d_PKCS7(p7.get(), &encoded);
    ASSERT_GT(size, 0);
    const Bytes reply(encoded, encoded + size);
    OPENSSL_free(encoded);

    lz::CryptMessagePtr message(
        CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
    ASSERT_TRUE(message);
    ASSERT_TRUE(CryptMsgUpdate(message.get(), reply.data(), static_cast<DWORD>(reply.size()), TRUE));
    DWORD count = 0;
    DWORD countSize = sizeof count;
    ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_COUNT_PARAM, 0, &count, &countSize));
    EXPECT_EQ(count, kManyCertificates);
    DWORD certificateSize = 0;
    // Indexes start at zero: with 5000 certificates the last is 4999, and 5000 itself must be
    // refused below.
    ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, count - 1, nullptr, &certificateSize));
    Bytes last(certificateSize);
    ASSERT_TRUE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, count - 1, last.data(), &certificateSize));
    EXPECT_EQ(last, der);
    EXPECT_FALSE(CryptMsgGetParam(message.get(), CMSG_CERT_PARAM, count, nullptr, &certificateSize));
}

} // namespace
