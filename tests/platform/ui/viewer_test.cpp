/*
 * Builds a certificate in memory, passes it to the certificate dialog of CryptUI.dll and checks
 * what the dialog would have displayed. The fixture switches the user interface to its scripted
 * form, so windows are recorded and can be read back through scripted::Shown(). The dialog
 * function is looked up by name at run time, so the library must stay loaded as long as view_ is
 * called. A second call without a certificate must fail and leave the record unchanged.
 */
#include "platform/cryptui/cryptui.h"
#include "platform/crypt/crypt.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "platform/ui/scripted.h"

#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace scripted = lz::ui::scripted;

class Viewer : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        // Drops what earlier tests recorded; the tests count windows from zero.
        scripted::Reset();
        library_.reset(LoadLibraryW(u"CryptUI.dll"));
        ASSERT_TRUE(library_) << GetLastError();
        view_ = reinterpret_cast<CryptUIDlgViewCertificateWProc>(
            GetProcAddress(library_.get(), "CryptUIDlgViewCertificateW"));
        ASSERT_NE(view_, nullptr);
    }
    void TearDown() override { library_.reset(); }

    lz::ModulePtr library_;
    CryptUIDlgViewCertificateWProc view_ = nullptr;
};

TEST_F(Viewer, ShowsTheCertificatesFieldsUnderTheTitle)
{
    lz::test::CertificateSpec spec;
    spec.subject = {{"CN", "张三"}, {"O", "Example"}};
    spec.issuer = lz::test::Name{{"CN", "Test CA"}};
    spec.serial = {0x01, 0xA2};
    spec.keyUsage = "digitalSignature,nonRepudiation";
    const auto der = lz::test::MakeCertificate(spec);
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(certificate, nullptr);

    CRYPTUI_VIEWCERTIFICATE_STRUCTW settings;
    settings.hwndParent = scripted::OwnWindow();
    settings.dwFlags = CRYPTUI_DISABLE_EDITPROPERTIES;
    settings.szTitle = u"证书信息";
    settings.pCertContext = certificate;
    // Starts as TRUE, so the FALSE checked below must have been written by the call.
    BOOL changed = TRUE;
    EXPECT_TRUE(view_(&settings, &changed));
    EXPECT_FALSE(changed);

    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "certificate");
    EXPECT_EQ(shown[0].owner, scripted::OwnWindow());
    EXPECT_EQ(shown[0].caption, u"证书信息");
    const std::map<std::u16string, std::u16string> fields(shown[0].fields.begin(), shown[0].fields.end());
    EXPECT_EQ(fields.at(u"Subject"), u"CN=张三, O=Example");
    EXPECT_EQ(fields.at(u"Issuer"), u"CN=Test CA");
    EXPECT_EQ(fields.at(u"Serial number"), u"01 A2");
    EXPECT_EQ(fields.at(u"Valid from"), u"2011-01-01 00:00:00 UTC");
    EXPECT_EQ(fields.at(u"Key usage"), u"Digital Signature, Non-Repudiation");
    // Twenty bytes as two hex digits each, with a space between neighbours: 20 * 3 - 1 = 59
    // characters.
    EXPECT_EQ(fields.at(u"SHA-1 thumbprint").size(), 20u * 3 - 1);
    EXPECT_EQ(fields.at(u"Private key"), u"(none linked)");
    CertFreeCertificateContext(certificate);

    // Without a certificate nothing is shown.
    settings.pCertContext = nullptr;
    EXPECT_FALSE(view_(&settings, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(scripted::Shown().size(), 1u);
}

} // namespace
