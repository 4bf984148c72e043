/*
 * Generates certificates, parses them through the certificate calls and checks decoded fields,
 * error codes, lifetimes and comparisons. Each test goes through Create, whose smart pointer frees
 * the context at the end of its scope; what pCertInfo points at belongs to that context and is
 * read only while it is held. Where an error code is checked, the last error is set to a known
 * value first, so that a stale one cannot match.
 */
#include "platform/crypt/crypt.h"
#include "tests/support/test_certificates.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

namespace {

using lz::test::CertificateSpec;
using lz::test::MakeCertificate;
using Bytes = std::vector<std::uint8_t>;

// The caller owns the context. When parsing fails the pointer is empty and the reason stays in the
// last error, which must be read before other calls can change it.
lz::CertContextPtr Create(const Bytes& der)
{
    return lz::CertContextPtr(
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
}

// Copies the bytes in the order the context stores them, so the result can outlive the context.
Bytes SerialBytes(PCCERT_CONTEXT context)
{
    const auto& serial = context->pCertInfo->SerialNumber;
    return Bytes(serial.pbData, serial.pbData + serial.cbData);
}

TEST(CertificateContext, TakesTheElementAtTheStartAndIgnoresTrailingBytes)
{
    const Bytes der = MakeCertificate("Trailer");
    Bytes padded = der;
    // The length in the outer header says where the certificate ends, so these three bytes are not
    // part of it and must show up neither in the size nor in the stored encoding.
    padded.insert(padded.end(), {0x41, 0x42, 0x43});
    const auto context = Create(padded);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->cbCertEncoded, der.size());
    EXPECT_EQ(Bytes(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), der);
    EXPECT_EQ(context->dwCertEncodingType, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);
    // The context was not added to any store, yet its store handle is still set.
    EXPECT_NE(context->hCertStore, nullptr);
    EXPECT_EQ(context->pCertInfo->dwVersion, CERT_V3);
    EXPECT_STREQ(context->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId, "1.2.840.10045.2.1");
    EXPECT_STREQ(context->pCertInfo->SignatureAlgorithm.pszObjId, "1.2.840.10045.4.3.2");
}

TEST(CertificateContext, ParserErrorsBecomeThePlatformsValues)
{
    const Bytes der = MakeCertificate("Truncated");
    // The outer header still announces the full length, so the parser runs out of data instead of
    // meeting a wrong tag.
    const Bytes truncated(der.begin(), der.begin() + static_cast<std::ptrdiff_t>(der.size() / 2));
    // What the Base64 decoder makes of the letters of a PEM header it did not recognise.
    const Bytes letters{0x04, 0x41, 0x88, 0x34, 0x21, 0x11, 0x4C, 0x81, 0x48, 0x08, 0x04, 0xC4};
    // The announced length matches the bytes present, so the parser gets into the outer sequence
    // and stops at the tag inside it. That separates this case from those that run out of data.
    const Bytes wrongInnerTag{0x30, 0x03, 0x04, 0x01, 0x00};
    struct Case {
        const char* what;
        Bytes bytes;
        DWORD error;
    } cases[] = {
        {"empty", {}, CRYPT_E_ASN1_EOD},
        {"truncated", truncated, CRYPT_E_ASN1_EOD},
        {"header only", {0x30, 0x82}, CRYPT_E_ASN1_EOD},
        {"not a sequence", letters, CRYPT_E_ASN1_BADTAG},
        {"sequence of the wrong thing", wrongInnerTag, CRYPT_E_ASN1_BADTAG},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(Create(c.bytes)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what << std::hex << " got 0x" << GetLastError();
    }
}

TEST(CertificateContext, SerialBytesLeastSignificantFirst)
{
    // The stored form is the encoded content reversed, with no byte added or dropped. In 00 8A the
    // leading zero keeps the number positive, and it survives as the last byte of 8A 00.
    struct Case {
        Bytes content; // as encoded, most significant first
        Bytes stored;
    } cases[] = {
        {{0x00}, {0x00}},
        {{0x00, 0x8A}, {0x8A, 0x00}},
        {{0x7F, 0xFF, 0xFF}, {0xFF, 0xFF, 0x7F}},
        {{0xFF, 0x00}, {0x00, 0xFF}}, // negative: two's complement kept as is
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, {0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
    };
    for (const auto& c : cases) {
        CertificateSpec spec;
        spec.subject = {{"CN", "Serial"}};
        spec.serial = c.content;
        const auto context = Create(MakeCertificate(spec));
        ASSERT_TRUE(context);
        EXPECT_EQ(SerialBytes(context.get()), c.stored);
    }
}

TEST(CertificateContext, ValidityAsFileTime)
{
    CertificateSpec spec;
    spec.subject = {{"CN", "Validity"}};
    // X.509 writes dates through 2049 as UTCTime, so the two ends of this period cover both time
    // encodings.
    spec.notBefore = 1293840000; // 2011-01-01
    spec.notAfter = 2524608000;  // 2050-01-01: a GeneralizedTime
    const auto context = Create(MakeCertificate(spec));
    ASSERT_TRUE(context);
    SYSTEMTIME from{};
    SYSTEMTIME to{};
    ASSERT_TRUE(FileTimeToSystemTime(&context->pCertInfo->NotBefore, &from));
    ASSERT_TRUE(FileTimeToSystemTime(&context->pCertInfo->NotAfter, &to));
    EXPECT_EQ(from.wYear, 2011);
    EXPECT_EQ(from.wMonth, 1);
    EXPECT_EQ(from.wDay, 1);
    EXPECT_EQ(from.wHour, 0);
    EXPECT_EQ(to.wYear, 2050);
    // This count of seconds is above 2147483647, so the conversion back would go wrong in a signed
    // 32-bit integer.
    EXPECT_EQ(lz::UnixTimeFromFileTime(context->pCertInfo->NotAfter), 2524608000);
}

TEST(CertificateContext, IntendedKeyUsage)
{
    // Usage bits are numbered from the top of the first byte: digitalSignature is 0x80 and
    // nonRepudiation 0x40, together 192. decipherOnly is the ninth bit, so it lands in the second
    // byte as 0x80.
    struct Case {
        const char* usage;
        BYTE first;
        BYTE second;
    } cases[] = {
        {"digitalSignature,nonRepudiation", 192, 0},
        {"keyCertSign,cRLSign", 0x06, 0},
        {"encipherOnly,keyAgreement", 0x09, 0},
        {"digitalSignature,decipherOnly", 0x80, 0x80},
    };
    for (const auto& c : cases) {
        CertificateSpec spec;
        spec.subject = {{"CN", "Usage"}};
        spec.keyUsage = c.usage;
        const auto context = Create(MakeCertificate(spec));
        ASSERT_TRUE(context);
        // The filler shows that the call writes the whole buffer, including a second byte of zero
        // where no ninth bit is set. A buffer of one byte is also accepted for decipherOnly, whose
        // bit then does not appear.
        BYTE one = 0xEE;
        EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, context->pCertInfo, &one, 1));
        EXPECT_EQ(one, c.first) << c.usage;
        BYTE two[2] = {0xEE, 0xEE};
        EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, two, 2));
        EXPECT_EQ(two[1], c.second) << c.usage;
    }

    const auto without = Create(MakeCertificate("No usage"));
    BYTE usage = 0xEE;
    // A missing extension returns FALSE with a last error of 0. Starting from 1234 proves that the
    // call resets it, which is how a caller tells absence from failure.
    SetLastError(1234);
    EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, without->pCertInfo, &usage, 1));
    EXPECT_EQ(usage, 0);
    EXPECT_EQ(GetLastError(), 0u);
}

TEST(CertificateContext, CountedReferencesKeepTheStoreAlive)
{
    lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    const auto created = Create(MakeCertificate("Kept"));
    PCCERT_CONTEXT stored = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(store.get(), created.get(), CERT_STORE_ADD_NEW, &stored));
    // Takes over the reference that adding to the store returned through stored, and keeps the
    // context alive after the store is closed.
    lz::CertContextPtr held(stored);
    EXPECT_EQ(stored->hCertStore, store.get());
    SetLastError(0);
    // release() hands the handle over so that the smart pointer does not close it again. With the
    // check flag the close reports FALSE because a context is still held.
    EXPECT_FALSE(CertCloseStore(store.release(), CERT_CLOSE_STORE_CHECK_FLAG));
    EXPECT_EQ(GetLastError(), CRYPT_E_PENDING_CLOSE);
    // The store lives on with its context: it can still be walked.
    PCCERT_CONTEXT again = CertDuplicateCertificateContext(stored);
    EXPECT_EQ(again, stored);
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(stored->hCertStore, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(lz::SameCertificate(first, stored));
    // The enumeration would free this context if it were passed back in to get the next one. The
    // walk stops here, so it is freed by hand.
    CertFreeCertificateContext(first);
    CertFreeCertificateContext(again);
}

TEST(CertificateContext, ComparesNamesIssuerSerialAndHash)
{
    // a and b share issuer and serial but not subject; c differs from a only in its serial. So a
    // and b match for CertCompareCertificate, yet SameCertificate tells them apart.
    const auto a = Create(MakeCertificate("Alpha", "Root", 7));
    const auto b = Create(MakeCertificate("Beta", "Root", 7));
    const auto c = Create(MakeCertificate("Alpha", "Root", 8));
    EXPECT_TRUE(CertCompareCertificateName(X509_ASN_ENCODING, &a->pCertInfo->Issuer, &b->pCertInfo->Issuer));
    EXPECT_FALSE(CertCompareCertificateName(X509_ASN_ENCODING, &a->pCertInfo->Subject, &b->pCertInfo->Subject));
    EXPECT_TRUE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, b->pCertInfo)); // same issuer and serial
    EXPECT_FALSE(CertCompareCertificate(X509_ASN_ENCODING, a->pCertInfo, c->pCertInfo));
    EXPECT_FALSE(lz::SameCertificate(a.get(), b.get()));
    const Bytes der(a->pbCertEncoded, a->pbCertEncoded + a->cbCertEncoded);
    // A second context made from the same bytes counts as the same certificate, so the comparison
    // cannot be one of pointers.
    EXPECT_TRUE(lz::SameCertificate(a.get(), Create(der).get()));

    BYTE expected[SHA_DIGEST_LENGTH];
    // Hashes the complete encoding with OpenSSL, independently of the function under test.
    SHA1(der.data(), der.size(), expected);
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), lz::CertificateSha1(a.get()).begin()));
}

} // namespace
