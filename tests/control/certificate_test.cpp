// The certificate object: its readers, loading from text, its encodings, wrapping
// and the issuer lookup.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/crypt/crypt.h"
#include "runtime/LumenaZem.h"
#include "src/control/certificate.h"
#include "src/foundation/base64.h"
#include "src/foundation/code_page_text.h"
#include "src/runtime/process_flags.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using lz::Bstr;
using lz::Certificate;
using lz::ComPtr;
using lz::test::CertificateSpec;
using lz::test::MakeCertificate;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Parses DER into a context. A failure is noted here and null goes back to the caller, since
// ASSERT cannot be used in a function that returns a value.
lz::CertContextPtr Context(const std::vector<std::uint8_t>& der)
{
    lz::CertContextPtr context(CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    EXPECT_NE(context, nullptr);
    return context;
}

// The context is a temporary that is released at the end of the call, so the object returned lives
// on its own reference.
ComPtr<Certificate> Wrap(const std::vector<std::uint8_t>& der, LONG language = 0, LONG location = 0)
{
    ComPtr<Certificate> certificate;
    EXPECT_EQ(lz::WrapCertificate(Context(der).get(), language, location, certificate), S_OK);
    return certificate;
}

// An object that holds no certificate yet, the state in which a script would call
// CreateFromStream.
ComPtr<Certificate> Empty()
{
    ComPtr<Certificate> certificate;
    EXPECT_EQ(lz::MakeObject<Certificate>(certificate), S_OK);
    return certificate;
}

// Reads a text property through a pointer to its getter. Success must come with an allocated
// string even when the property is empty. The copy goes by the stored length, so a zero character
// inside the value or at its end survives for the comparison.
template <class Getter>
std::u16string Text(Certificate* certificate, Getter getter)
{
    Bstr text;
    EXPECT_EQ((certificate->*getter)(text.out()), S_OK);
    EXPECT_NE(text.get(), nullptr);
    return std::u16string(text.view());
}

// The copy keeps zero characters too, which the DER encoding needs.
std::u16string Encoded(Certificate* certificate, CERT_ENCODING encoding)
{
    Bstr text;
    EXPECT_EQ(certificate->GetEncodedCert(encoding, text.out()), S_OK);
    return std::u16string(text.view());
}

// Widens byte by byte without decoding, which is right for Base64 and other plain ASCII text.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Copies the encoded bytes of the certificate the object holds now, so a test can tell which one
// that is.
std::vector<std::uint8_t> Der(Certificate* certificate)
{
    const auto bytes = lz::CertificateBytes(certificate->Context());
    return {bytes.begin(), bytes.end()};
}

TEST(CertificateTest, EmptyObjectAnswersEPointerAndWritesNothing)
{
    const ComPtr<Certificate> empty = Empty();
    EXPECT_EQ(empty->Context(), nullptr);
    // A marker that is no real string, so any write to the out parameter shows. It stays in a
    // plain BSTR because nothing may free it.
    const BSTR untouched = reinterpret_cast<BSTR>(0x1);
    using TextGetter = HRESULT (Certificate::*)(BSTR*);
    for (TextGetter getter : {&Certificate::get_CommonName, &Certificate::get_Subject, &Certificate::get_Issuer,
                              &Certificate::get_CSP, &Certificate::get_KeyContainer, &Certificate::get_SerialNumber}) {
        BSTR text = untouched;
        EXPECT_EQ((empty.get()->*getter)(&text), E_POINTER);
        EXPECT_EQ(text, untouched);
    }
    // A value other than zero, so that a getter which clears its result before failing would be
    // caught.
    DATE date = 7;
    EXPECT_EQ(empty->get_ValidFrom(&date), E_POINTER);
    EXPECT_EQ(empty->get_ValidTo(&date), E_POINTER);
    EXPECT_EQ(date, 7);
    // Nonzero for the same reason as the date.
    KEY_USAGE_TYPE usage = KEY_USAGE_CRL_SIGN;
    EXPECT_EQ(empty->get_KeyUsage(&usage), E_POINTER);
    EXPECT_EQ(usage, KEY_USAGE_CRL_SIGN);
    BSTR text = untouched;
    EXPECT_EQ(empty->GetEncodedCert(CERT_ENCODE_PEM, &text), E_POINTER);
    EXPECT_EQ(text, untouched);
}

TEST(CertificateTest, CommonNameFollowsTheSubjectText)
{
    struct Case {
        lz::test::Name subject;
        std::u16string commonName;
    };
    // In the first case the country is itself "CN", so the name must come from the attribute
    // called CN and not from the first "CN" in the text. In the third the value has to stop before
    // the next attribute. A subject without the attribute gives an empty string and still
    // succeeds.
    const Case cases[] = {
        {{{"C", "CN"}, {"O", "Acme"}, {"CN", "Acme Signing"}}, u"Acme Signing"},
        // The comma puts the value in quotes; the value keeps it.
        {{{"CN", "Sales, East"}, {"O", "Acme"}}, u"Sales, East"},
        {{{"CN", "First"}, {"OU", "Unit"}}, u"First"},
        {{{"C", "CN"}, {"O", "No Common Name"}}, u""},
    };
    for (const Case& c : cases) {
        CertificateSpec spec;
        spec.subject = c.subject;
        const ComPtr<Certificate> certificate = Wrap(MakeCertificate(spec));
        EXPECT_EQ(Text(certificate.get(), &Certificate::get_CommonName), c.commonName) << lz::Utf16ToUtf8(c.commonName);
    }
}

TEST(CertificateTest, SubjectAndIssuerEndWithTheirTerminator)
{
    CertificateSpec spec;
    spec.subject = {{"C", "CN"}, {"O", "Acme"}, {"CN", "Acme Signing"}};
    spec.issuer = lz::test::Name{{"CN", "Acme Root"}};
    const ComPtr<Certificate> certificate = Wrap(MakeCertificate(spec));
    const std::u16string subject = Text(certificate.get(), &Certificate::get_Subject);
    // The text has 29 characters and the property returns 30, the last being a zero that counts
    // towards the length. SubjectText below gives the same text without it; the issuer follows the
    // same pattern.
    EXPECT_EQ(subject, std::u16string(u"C=CN, O=Acme, CN=Acme Signing", 29) + u'\0');
    EXPECT_EQ(certificate->SubjectText(), u"C=CN, O=Acme, CN=Acme Signing");
    EXPECT_EQ(Text(certificate.get(), &Certificate::get_Issuer), std::u16string(u"CN=Acme Root") + u'\0');
    EXPECT_EQ(certificate->IssuerText(), u"CN=Acme Root");
}

TEST(CertificateTest, SerialNumberDropsOnlyRedundantLeadingFf)
{
    struct Case {
        std::vector<BYTE> stored; // least significant first, as the platform keeps it
        std::u16string text;
    };
    // A leading ff goes when the byte after it has its top bit set, because it then merely repeats
    // the sign. For 01 80 FF FF, read from the end, the first ff goes because of the second, the
    // second because of 80, and 8001 remains. For 00 FF FF one ff goes and the other stays,
    // because 00 has its top bit clear. Leading zeros are kept, as 008a shows, and a lone ff
    // stays.
    const Case cases[] = {
        {{0x00}, u"00"},
        {{0xFF, 0xFF, 0x7F}, u"7fffff"},
        {{0x00, 0xFF, 0xFF}, u"ff00"},
        {{0xFF}, u"ff"},
        {{0x01, 0x80, 0xFF, 0xFF}, u"8001"},
        {{0x8A, 0x00}, u"008a"},
        {{0x7F, 0xFF}, u"ff7f"}, // the next byte's top bit is clear: nothing dropped
        {{0xFF, 0xFF}, u"ff"},
        {{}, u""},
    };
    for (const Case& c : cases) EXPECT_EQ(lz::SerialNumberHex(c.stored), c.text) << lz::Utf16ToUtf8(c.text);

    // Through the object, for serials the certificate parser takes.
    const std::pair<std::vector<std::uint8_t>, std::u16string> encoded[] = {
        {{0x00}, u"00"},
        {{0x7F, 0xFF, 0xFF}, u"7fffff"},
        {{0xFF}, u"ff"},
        {{0x00, 0x8A}, u"008a"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, u"0123456789abcdef"},
    };
    // These bytes are in the order of the encoding, the reverse of the table above: 00 8A here is
    // the stored 8A 00 there, and both read 008a.
    for (const auto& [content, text] : encoded) {
        CertificateSpec spec;
        spec.subject = {{"CN", "Serial"}};
        spec.serial = content; // most significant first
        const ComPtr<Certificate> certificate = Wrap(MakeCertificate(spec));
        EXPECT_EQ(Text(certificate.get(), &Certificate::get_SerialNumber), text) << lz::Utf16ToUtf8(text);
        // Unlike the subject and issuer, the serial number property carries no terminator, so both
        // readers give the same text.
        EXPECT_EQ(certificate->SerialNumberText(), text);
    }
}

TEST(CertificateTest, ValidityIsLocalTimeAsAnAutomationDate)
{
    const char* saved = std::getenv("TZ");
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    // The dates are converted to local time, so the zone is fixed to one without daylight saving
    // in these years; tzset makes the C library take it up.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    CertificateSpec spec;
    spec.subject = {{"CN", "Dated"}};
    spec.notBefore = 1293840000;   // 2011-01-01 00:00:00 UTC
    spec.notAfter = 1325419199;    // 2012-01-01 11:59:59 UTC
    const ComPtr<Certificate> certificate = Wrap(MakeCertificate(spec));
    DATE from = 0;
    DATE to = 0;
    EXPECT_EQ(certificate->get_ValidFrom(&from), S_OK);
    EXPECT_EQ(certificate->get_ValidTo(&to), S_OK);
    // The zone belongs to the whole process, so it is restored before the results are checked. A
    // variable that was not set is removed again, since an empty TZ would mean UTC.
    if (previous) setenv("TZ", previous->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    // 2011-01-01 is day 40544 since 1899-12-30; eight hours ahead of UTC.
    EXPECT_NEAR(from, 40544.0 + 8.0 / 24, 1e-9);
    // One year of 365 days after day 40544 is day 40909, and 11:59:59 UTC is 19:59:59 in Shanghai.
    // One second is about 1.2e-5 of a day, so the tolerance of 1e-9 would not hide an error of
    // that size.
    EXPECT_NEAR(to, 40909.0 + (19.0 * 3600 + 59 * 60 + 59) / 86400, 1e-9);
}

// Eight hours ahead of UTC this moment falls on 1 January 10000, which an automation date cannot
// hold. The result must stop at the last second of day 2958465, which is 31 December 9999.
TEST(CertificateTest, TheLastSecondOf9999EastOfUtcIsTheLatestDateNotDateZero)
{
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    CertificateSpec spec;
    spec.subject = {{"CN", "Far"}};
    spec.notAfter = 253402300799; // 9999-12-31 23:59:59 UTC
    DATE to = 0;
    EXPECT_EQ(Wrap(MakeCertificate(spec))->get_ValidTo(&to), S_OK);
    if (previous) setenv("TZ", previous->c_str(), 1);
    else unsetenv("TZ");
    tzset();
    EXPECT_NEAR(to, 2958465.0 + 86399.0 / 86400, 1e-9);
}

TEST(CertificateTest, KeyUsageIsTheFirstByteOfTheBits)
{
    struct Case {
        std::string usage;
        int value;
    };
    // The bits count from the top of the byte: digitalSignature is 128 and nonRepudiation 64,
    // together 192. keyCertSign with cRLSign is 4 + 2, and the three encipherment and agreement
    // bits are 32 + 16 + 8. decipherOnly is the ninth bit and lies in the second byte, so
    // keyAgreement's 8 is all that remains beside it.
    const Case cases[] = {
        {"digitalSignature,nonRepudiation", 192},
        {"", 0},
        {"keyCertSign,cRLSign", 6},
        {"keyEncipherment,dataEncipherment,keyAgreement", 56},
        {"keyAgreement,encipherOnly", 9},   // the lowest bit passes through
        {"keyAgreement,decipherOnly", 8},   // the second byte is never reported
    };
    for (const Case& c : cases) {
        CertificateSpec spec;
        spec.subject = {{"CN", "Usage"}};
        spec.keyUsage = c.usage;
        KEY_USAGE_TYPE usage{};
        EXPECT_EQ(Wrap(MakeCertificate(spec))->get_KeyUsage(&usage), S_OK);
        EXPECT_EQ(static_cast<int>(usage), c.value) << c.usage;
    }
    // A key-usage extension whose bit string is empty: no bits, and no copy from nothing.
    CertificateSpec spec;
    spec.subject = {{"CN", "No Bits"}};
    // A bit string of length one whose single byte is the count of unused bits, so no usage byte
    // follows it.
    spec.extensions = {{"keyUsage", "DER:03:01:00"}};
    // Starts nonzero, so the expected 0 must have been written by the getter.
    KEY_USAGE_TYPE usage = KEY_USAGE_CRL_SIGN;
    EXPECT_EQ(Wrap(MakeCertificate(spec))->get_KeyUsage(&usage), S_OK);
    EXPECT_EQ(static_cast<int>(usage), 0);
}

TEST(CertificateTest, CspAndKeyContainerComeFromTheKeyProviderLink)
{
    const lz::CertContextPtr context = Context(MakeCertificate("Keyed"));
    // Wrapped before the link is set, to show that a certificate without one gives empty strings
    // and success, not an error.
    ComPtr<Certificate> unlinked;
    ASSERT_EQ(lz::WrapCertificate(context.get(), 0, 0, unlinked), S_OK);
    EXPECT_EQ(Text(unlinked.get(), &Certificate::get_CSP), u"");
    EXPECT_EQ(Text(unlinked.get(), &Certificate::get_KeyContainer), u"");
    EXPECT_EQ(unlinked->CspText(), u"");

    lz::KeyProviderInfo info;
    info.providerName = u"Test Provider";
    info.containerName = u"container-1";
    info.providerType = 1;
    info.keySpec = AT_SIGNATURE;
    // The link is a property of the context and not part of the encoded certificate, so the second
    // object is wrapped from this same context.
    ASSERT_TRUE(lz::SetKeyProviderInfo(context.get(), info));
    ComPtr<Certificate> linked;
    ASSERT_EQ(lz::WrapCertificate(context.get(), 0, 0, linked), S_OK);
    EXPECT_EQ(Text(linked.get(), &Certificate::get_CSP), u"Test Provider");
    EXPECT_EQ(Text(linked.get(), &Certificate::get_KeyContainer), u"container-1");
    EXPECT_EQ(linked->CspText(), u"Test Provider");
}

TEST(CertificateTest, WrapKeepsItsOwnReferenceAndTheFlags)
{
    const std::vector<std::uint8_t> der = MakeCertificate("Wrapped");
    ComPtr<Certificate> certificate;
    {
        const lz::CertContextPtr context = Context(der);
        // The context goes out of scope right after this, so the checks below work only if the
        // object took its own reference. The flags are 1 because 0 is what the Wrap helper passes
        // by default.
        ASSERT_EQ(lz::WrapCertificate(context.get(), 1, 1, certificate), S_OK);
    }
    EXPECT_EQ(certificate->LanguageFlag(), 1);
    EXPECT_EQ(certificate->LocationFlag(), 1);
    ASSERT_NE(certificate->Context(), nullptr);
    EXPECT_EQ(Der(certificate.get()), der);
}

TEST(CertificateTest, EncodingsHaveTheirFrames)
{
    const std::vector<std::uint8_t> der = MakeCertificate("Encoded");
    const ComPtr<Certificate> certificate = Wrap(der);
    // The encoder's output goes into the expected texts unbroken: the PEM form has the whole
    // Base64 on one line, plain line feeds and no line end after the footer.
    const std::u16string base64 = Ascii(lz::Base64Encode(der));
    EXPECT_EQ(Encoded(certificate.get(), CERT_ENCODE_PEM),
              u"-----BEGIN CERTIFICATE-----\n" + base64 + u"\n-----END CERTIFICATE-----");
    EXPECT_EQ(Encoded(certificate.get(), CERT_ENCODE_BASE64), base64);
    // Values outside the enumeration, on either side, give bare Base64 and no error.
    EXPECT_EQ(Encoded(certificate.get(), static_cast<CERT_ENCODING>(3)), base64);
    EXPECT_EQ(Encoded(certificate.get(), static_cast<CERT_ENCODING>(-1)), base64);
    // Every DER byte through the ANSI code page, zero bytes included.
    EXPECT_EQ(Encoded(certificate.get(), CERT_ENCODE_DER), std::u16string(lz::WidenAnsi(der.data(), der.size()).view()));
}

// Builds the common PEM layout with lines of 64 characters and CRLF, which differs from what
// GetEncodedCert writes. substr shortens the last line by itself.
std::u16string LinesOf64(const std::u16string& base64)
{
    std::u16string text = u"-----BEGIN CERTIFICATE-----\r\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + u"\r\n";
    return text + u"-----END CERTIFICATE-----\r\n";
}

TEST(CertificateTest, CreateFromStreamReadsPemAndBase64)
{
    const std::vector<std::uint8_t> der = MakeCertificate("Loaded");
    const std::u16string base64 = Ascii(lz::Base64Encode(der));
    // In order: the object's own PEM output, bare Base64, PEM in short lines, a header followed by
    // mixed white space and no footer, and Base64 with three more bytes behind the certificate.
    const std::u16string texts[] = {
        u"-----BEGIN CERTIFICATE-----\n" + base64 + u"\n-----END CERTIFICATE-----",
        base64,
        LinesOf64(base64),
        u"-----BEGIN CERTIFICATE----- \t\r\n\v\f" + base64,
        base64 + u"QUJD", // bytes after the certificate's end are ignored
    };
    for (const std::u16string& text : texts) {
        // A new empty object for each text, so a certificate from an earlier round cannot satisfy
        // the check.
        const ComPtr<Certificate> certificate = Empty();
        const Bstr stream(text);
        ASSERT_EQ(certificate->CreateFromStream(stream.get()), S_OK) << lz::Utf16ToUtf8(text);
        EXPECT_EQ(Der(certificate.get()), der);
    }
}

TEST(CertificateTest, CreateFromStreamFailureKeepsTheHeldCertificate)
{
    const std::vector<std::uint8_t> der = MakeCertificate("Kept", {}, 7);
    const std::u16string pem = Encoded(Wrap(der).get(), CERT_ENCODE_PEM);
    struct Case {
        std::u16string text;
        // Zero stands for any failure code; a nonzero value is compared exactly.
        HRESULT result;
    };
    const Case cases[] = {
        {u"", static_cast<HRESULT>(CRYPT_E_ASN1_EOD)},
        // Not at the start: the header's letters are decoded as Base64.
        {u" " + pem, 0},
        {u"x" + pem, 0},
        {u"not a certificate", 0},
    };
    for (const Case& c : cases) {
        const ComPtr<Certificate> certificate = Wrap(der, 1, 1);
        // Comparing the pointer later shows that the very same context is still held, not an equal
        // copy.
        const PCCERT_CONTEXT before = certificate->Context();
        const Bstr stream(c.text);
        const HRESULT result = certificate->CreateFromStream(stream.get());
        EXPECT_TRUE(FAILED(result)) << lz::Utf16ToUtf8(c.text);
        if (c.result != 0) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(certificate->Context(), before);
        EXPECT_EQ(certificate->LanguageFlag(), 1);
    }
    // An empty object stays empty.
    const ComPtr<Certificate> empty = Empty();
    // A null string counts as empty text and gives the same error as the first case.
    EXPECT_EQ(empty->CreateFromStream(nullptr), static_cast<HRESULT>(CRYPT_E_ASN1_EOD));
    EXPECT_EQ(empty->Context(), nullptr);
}

TEST(CertificateTest, CreateFromStreamReplacesAndKeepsTheFlags)
{
    // The flags start as 1, so a load that set them back to 0 would be seen below.
    const ComPtr<Certificate> certificate = Wrap(MakeCertificate("First"), 1, 1);
    const std::vector<std::uint8_t> second = MakeCertificate("Second");
    const Bstr stream(Ascii(lz::Base64Encode(second)));
    ASSERT_EQ(certificate->CreateFromStream(stream.get()), S_OK);
    EXPECT_EQ(Der(certificate.get()), second);
    EXPECT_EQ(certificate->LanguageFlag(), 1);
    EXPECT_EQ(certificate->LocationFlag(), 1);
}

// Tests that put issuers into the system's CA stores. Those certificates are not removed
// afterwards; TearDown resets the flag alone.
class FindIssuerTest : public ::testing::Test {
protected:
    // location chooses the user's or the machine's store named CA, which holds intermediate
    // certificates. Replacing an existing entry lets the test run again on the same profile.
    static void Add(DWORD location, const std::vector<std::uint8_t>& der)
    {
        lz::CertStorePtr store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, u"CA"));
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(CertAddEncodedCertificateToStore(store.get(), kEncoding, der.data(),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                     nullptr));
    }
    // The flag is global and the fallback test leaves it true, while the other test expects false.
    void TearDown() override { lz::StoreReadOnly = false; }
};

TEST_F(FindIssuerTest, FindsTheIssuerAmongTheUsersIntermediates)
{
    CertificateSpec issuerSpec;
    issuerSpec.subject = {{"CN", "User Intermediate"}};
    // Issuer and leaf get different keys, and the leaf is signed with the issuer's, so the two
    // form a real chain.
    issuerSpec.key = lz::test::TestKey(1);
    const std::vector<std::uint8_t> issuer = MakeCertificate(issuerSpec);
    Add(CERT_SYSTEM_STORE_CURRENT_USER, issuer);
    CertificateSpec leafSpec;
    leafSpec.subject = {{"CN", "Leaf"}};
    leafSpec.issuer = issuerSpec.subject;
    leafSpec.key = lz::test::TestKey(2);
    leafSpec.signer = issuerSpec.key;
    const lz::CertContextPtr leaf = Context(MakeCertificate(leafSpec));

    const lz::CertContextPtr found = lz::FindIssuer(leaf.get());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), issuer);
    // Checked before the next lookup, so it speaks for the one that found the issuer in the user's
    // store.
    EXPECT_FALSE(lz::StoreReadOnly);
    // An issuer that is in neither store gives null.
    EXPECT_EQ(lz::FindIssuer(Context(MakeCertificate("Nobody's", "Unknown Issuer")).get()), nullptr);
}

TEST_F(FindIssuerTest, FallsBackToTheMachinesStoreReadOnly)
{
    CertificateSpec issuerSpec;
    issuerSpec.subject = {{"CN", "Machine Intermediate"}};
    const std::vector<std::uint8_t> issuer = MakeCertificate(issuerSpec);
    // The issuer is added to the machine's store alone, so finding it proves that the search went
    // past the user's.
    Add(CERT_SYSTEM_STORE_LOCAL_MACHINE, issuer);
    const lz::CertContextPtr leaf = Context(MakeCertificate("Machine Leaf", "Machine Intermediate"));

    // A user data folder beneath a file cannot be made, so the user's store does not open.
    const std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/dev/null/user", 1);
    const lz::CertContextPtr found = lz::FindIssuer(leaf.get());
    // Restored before the first ASSERT, which would otherwise leave the test with the variable
    // still pointing beneath a file.
    setenv("XDG_DATA_HOME", saved.c_str(), 1);

    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(found->pbCertEncoded, found->pbCertEncoded + found->cbCertEncoded), issuer);
    // The flag is how the rest of the process learns that the store in use was opened for reading
    // only.
    EXPECT_TRUE(lz::StoreReadOnly);
}

} // namespace
