// The members as a web site reaches them through the bridge (a requesting site is
// set in this process): files only by their full path, and the key of each
// certificate used only after the user saw it once.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/object.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"
#include "platform/ui/scripted.h"
#include "src/consent/key_consent.h"
#include "src/consent/page_paths.h"
#include "src/control/certificate.h"
#include "src/control/certificates.h"
#include "src/control/control.h"
#include "src/foundation/base64.h"
#include "src/foundation/result_codes.h"
#include "tests/support/envelope_fixture.h"
#include "tests/support/test_certificates.h"

#include "error_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace lz {
namespace {

namespace scripted = ui::scripted;

constexpr HRESULT kBadPathname = MakeHresult(0x800002A1);
constexpr char16_t kSite[] = u"https://page.example";

class PageConsentTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::RegisterReportingClasses(); }
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        static_cast<void>(SetErrorInfo(0, nullptr));
        ui::SetRequestingSite(kSite);
        ASSERT_EQ(MakeObject<Control>(control_), S_OK);
    }
    void TearDown() override
    {
        ui::SetRequestingSite(u"");
        scripted::Reset();
    }

    ComPtr<Control> control_;
};

// A certificate object around the certificate stored in the current user's
// personal store with its key link.
ComPtr<Certificate> StoreInPersonalStore(const test::Recipient& recipient)
{
    const CertStorePtr personal(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"));
    EXPECT_TRUE(personal);
    PCCERT_CONTEXT stored = nullptr;
    EXPECT_TRUE(CertAddCertificateContextToStore(personal.get(), recipient.certificate.get(),
                                                 CERT_STORE_ADD_REPLACE_EXISTING, &stored));
    const CertContextPtr owned(stored);
    ComPtr<Certificate> object;
    EXPECT_EQ(WrapCertificate(owned.get(), 0, 0, object), S_OK);
    return object;
}

Bstr MessageFor(const std::vector<PCCERT_CONTEXT>& recipients)
{
    test::Bytes message;
    EXPECT_TRUE(test::Encrypt(recipients, test::BytesOf("abc"), message));
    return Bstr(Utf8ToUtf16(Base64Encode(std::span<const BYTE>(message))));
}

bool WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

TEST_F(PageConsentTest, RelativeNamesAreRefusedBeforeAnyWindowOrFile)
{
    ComPtr<Certificate> certificate;
    const std::vector<std::uint8_t> der = test::MakeCertificate("Page Paths");
    const CertContextPtr context(
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
    ASSERT_EQ(WrapCertificate(context.get(), 0, 0, certificate), S_OK);
    ComPtr<Certificates> collection;
    ASSERT_EQ(MakeObject<Certificates>(collection), S_OK);

    struct Case {
        const char* member;
        std::function<HRESULT()> call;
        const char16_t* source;
    };
    Certificate& cert = *certificate.get();
    Control& control = *control_.get();
    Certificates& certificates = *collection.get();
    const Case cases[] = {
        {"SignFile",
         [&] {
             Bstr out;
             return cert.SignFile(Bstr(u"data.txt").get(), OPTION(20), out.out());
         },
         test::kCertificateSource},
        {"SignFileEx destination",
         [&] {
             VARIANT_BOOL done = 0;
             return cert.SignFileEx(Bstr(u"/tmp/a").get(), Bstr(u"out.p7").get(), OPTION(4), &done);
         },
         test::kCertificateSource},
        // Refused before the open dialog would let the user pick the source.
        {"SignFileEx, picked source",
         [&] {
             VARIANT_BOOL done = 0;
             return cert.SignFileEx(Bstr(u"").get(), Bstr(u"../out").get(), OPTION(4), &done);
         },
         test::kCertificateSource},
        {"EncryptFileEx source",
         [&] {
             VARIANT_BOOL done = 0;
             return certificates.EncryptFileEx(Bstr(u"./a").get(), Bstr(u"/tmp/b").get(), OPTION(4), &done);
         },
         test::kCollectionSource},
        {"EncryptFileEx, empty destination",
         [&] {
             VARIANT_BOOL done = 0;
             return certificates.EncryptFileEx(Bstr(u"/tmp/a").get(), Bstr(u"").get(), OPTION(4), &done);
         },
         test::kCollectionSource},
        {"DecryptFileEx destination",
         [&] {
             VARIANT_BOOL done = 0;
             return control.DecryptFileEx(Bstr(u"/tmp/a").get(), Bstr(u"bin/lzcert").get(), OPTION(1), &done);
         },
         test::kControlSource},
        {"ExportPKCS12",
         [&] {
             Bstr out;
             return cert.ExportPKCS12(Bstr(u"pw").get(), EXPORT_CHAIN, Bstr(u"b.pfx").get(), out.out());
         },
         test::kCertificateSource},
        {"ExportPKCS12Ex",
         [&] {
             Bstr out;
             return cert.ExportPKCS12Ex(Bstr(u"pw").get(), EXPORT_CHAIN, Bstr(u"b.pfx").get(), 0, out.out());
         },
         test::kCertificateSource},
        {"ImportPKCS12Ex",
         [&] {
             ComPtr<ICertificate> imported;
             VARIANT option{};
             option.vt = VT_I4;
             return control.ImportPKCS12Ex(Bstr(u"a.p12").get(), Bstr(u"pw").get(), option, 0, imported.out());
         },
         test::kControlSource},
        {"CheckPKCS12",
         [&] {
             VARIANT_BOOL ok = 0;
             return control.CheckPKCS12(Bstr(u"a.p12").get(), Bstr(u"pw").get(), &ok);
         },
         test::kControlSource},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        scripted::Reset();
        EXPECT_EQ(c.call(), kBadPathname);
        const auto record = test::TakeRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->description, u"A web page must name files by their full path");
        EXPECT_EQ(record->source, c.source);
        EXPECT_TRUE(scripted::Shown().empty()) << "nothing asked";
    }
}

// The first use of a certificate's key asks, naming it; Yes or No holds for that
// certificate in every member, and another certificate asks for itself.
TEST_F(PageConsentTest, EachCertificatesKeyIsAskedAboutOnce)
{
    const test::Recipient alice = test::MakeRecipient("alice", 1);
    // A subject a page could have chosen: it cannot fake lines of the prompt.
    const test::Recipient mallory = test::MakeRecipient("mallory\n[System]\u202Eabc\a", 2);
    const test::Recipient carol = test::MakeRecipient("carol", 3);
    ComPtr<Certificate> aliceObject = StoreInPersonalStore(alice);
    ComPtr<Certificate> malloryObject = StoreInPersonalStore(mallory);

    const Bstr toAlice = MessageFor({alice.certificate.get()});
    const Bstr toMallory = MessageFor({mallory.certificate.get()});
    const Bstr toBoth = MessageFor({mallory.certificate.get(), alice.certificate.get()});
    const Bstr toCarol = MessageFor({carol.certificate.get()});
    const Bstr logon(u"LOGONDATA:12345");

    Bstr plain;
    // Not shown: refused, and asked again next time.
    EXPECT_TRUE(FAILED(control_->DecryptMessage(toAlice.get(), OPTION(1), plain.out())));
    scripted::QueueAnswer(IDYES);
    ASSERT_EQ(control_->DecryptMessage(toAlice.get(), OPTION(1), plain.out()), S_OK);
    EXPECT_EQ(plain.view(), u"abc");
    ASSERT_EQ(control_->DecryptMessage(toAlice.get(), OPTION(1), plain.out()), S_OK);
    Bstr signature;
    EXPECT_EQ(aliceObject->SignLogonData(logon.get(), OPTION(8), signature.out()), S_OK)
        << "the same key, already allowed";

    scripted::QueueAnswer(IDNO);
    EXPECT_EQ(malloryObject->SignLogonData(logon.get(), OPTION(8), signature.out()), E_USER_CANCELED);
    auto record = test::TakeRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->description, u"User canceled");
    EXPECT_EQ(record->source, test::kCertificateSource);
    EXPECT_EQ(control_->DecryptMessage(toMallory.get(), OPTION(1), plain.out()), E_USER_CANCELED) << "the No holds";
    record = test::TakeRecord();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->source, test::kControlSource);
    // Addressed to both: opened with the key the user allowed.
    ASSERT_EQ(control_->DecryptMessage(toBoth.get(), OPTION(1), plain.out()), S_OK);
    EXPECT_EQ(plain.view(), u"abc");
    // Addressed to no key of the user's: the platform's error, nothing to ask.
    EXPECT_EQ(control_->DecryptMessage(toCarol.get(), OPTION(1), plain.out()),
              ResultFromPlatformError(CRYPT_E_NO_DECRYPT_CERT));

    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, shown[1].text);
    // The body may also name the site; the catalogue's text stands in it whole.
    EXPECT_NE(shown[1].text.find(
                  u"当前网站正在试图使用主题为“CN=alice”、颁发者为“CN=envelope authority”的数字证书的私钥解密数据。"
                  u"允许后，本次连接再使用该证书的私钥时不再询问。是否继续？"),
              std::u16string::npos);
    EXPECT_EQ(shown[1].style, MB_YESNO | MB_DEFBUTTON2);
    EXPECT_NE(shown[2].text.find(u"的私钥进行签名"), std::u16string::npos);
    EXPECT_NE(shown[2].text.find(u"“CN=\"mallory\\u000A[System]\\u202Eabc\\u0007\"”"), std::u16string::npos)
        << Utf16ToUtf8(shown[2].text);

    // A process that works for no site asks nothing.
    ui::SetRequestingSite(u"");
    ForgetKeyUseAnswers();
    scripted::Reset();
    ASSERT_EQ(control_->DecryptMessage(toMallory.get(), OPTION(1), plain.out()), S_OK);
    EXPECT_TRUE(scripted::Shown().empty());
}

// A file is signed with a key too: the certificate is named before its first use,
// also when the user picked the file in our open dialog and saw no path prompt.
TEST_F(PageConsentTest, SigningAFileNamesTheCertificateFirst)
{
    const test::Recipient signer = test::MakeRecipient("file signer", 3);
    ComPtr<Certificate> object = StoreInPersonalStore(signer);
    const std::string file = std::string(std::getenv("LZ_TEST_PROFILE")) + "/page-signed.txt";
    ASSERT_TRUE(WriteFileText(file, "abc"));
    const std::string destination = file + ".p7";
    std::remove(destination.c_str());
    ForgetKeyUseAnswers();

    scripted::QueueAnswer(file);
    scripted::QueueAnswer(IDNO);
    Bstr signature;
    EXPECT_EQ(object->SignFile(Bstr(u"").get(), OPTION(4), signature.out()), E_USER_CANCELED);
    auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "open");
    EXPECT_NE(shown[1].text.find(u"主题为“CN=file signer”"), std::u16string::npos) << Utf16ToUtf8(shown[1].text);
    EXPECT_EQ(shown[1].style, MB_YESNO | MB_DEFBUTTON2);

    // The No holds for the connection: after the path prompt's Yes, nothing is written.
    scripted::Reset();
    scripted::QueueAnswer(IDYES);
    VARIANT_BOOL done = VARIANT_TRUE;
    const Bstr source(Utf8ToUtf16(file)), target(Utf8ToUtf16(destination));
    EXPECT_EQ(object->SignFileEx(source.get(), target.get(), OPTION(4), &done), E_USER_CANCELED);
    EXPECT_EQ(scripted::Shown().size(), 1u);
    EXPECT_FALSE(PathExists(destination));

    ForgetKeyUseAnswers();
    scripted::Reset();
    scripted::QueueAnswer(IDYES);
    scripted::QueueAnswer(IDYES);
    ASSERT_EQ(object->SignFileEx(source.get(), target.get(), OPTION(4), &done), S_OK);
    EXPECT_EQ(done, VARIANT_TRUE);
    EXPECT_EQ(scripted::Shown().size(), 2u);
    EXPECT_TRUE(PathExists(destination));
    std::remove(destination.c_str());
    std::remove(file.c_str());
    ForgetKeyUseAnswers();
}

// The save dialog names no certificate: a backup of a key for a page is confirmed
// with the certificate named, also when the user picked the file.
TEST_F(PageConsentTest, ABackupToAPickedFileNamesTheCertificate)
{
    const test::Recipient owner = test::MakeRecipient("backed up", 4);
    ComPtr<Certificate> object = StoreInPersonalStore(owner);
    const std::string file = std::string(std::getenv("LZ_TEST_PROFILE")) + "/page-backup.pfx";
    std::remove(file.c_str());
    scripted::QueueAnswer(file);
    scripted::QueueAnswer(IDNO);
    Bstr written;
    EXPECT_EQ(object->ExportPKCS12(Bstr(u"pw").get(), EXPORT_CHAIN, Bstr(u"").get(), written.out()), E_USER_CANCELED);
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_NE(shown[1].text.find(u"主题为“CN=backed up”"), std::u16string::npos) << Utf16ToUtf8(shown[1].text);
    EXPECT_NE(shown[1].text.find(Utf8ToUtf16(file)), std::u16string::npos);
    EXPECT_EQ(shown[1].style, MB_YESNO | MB_DEFBUTTON2);
    EXPECT_FALSE(PathExists(file));
}

} // namespace
} // namespace lz
