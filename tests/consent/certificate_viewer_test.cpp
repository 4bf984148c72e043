#include "src/consent/certificate_viewer.h"

#include "platform/crypt/certificate/certificate_context.h"
#include "platform/crypt/handles.h"
#include "platform/base/lasterror.h"
#include "platform/ui/scripted.h"
#include "src/foundation/result_codes.h"
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>

namespace lz {
namespace {

namespace scripted = ui::scripted;

class CertificateViewerTest : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        const auto der = test::MakeCertificate("Viewer Test");
        certificate_.reset(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
        // A fatal failure in SetUp keeps the test body from running with a null certificate.
        ASSERT_NE(certificate_, nullptr);
    }
    void TearDown() override { scripted::Reset(); }

    CertContextPtr certificate_;
};

TEST_F(CertificateViewerTest, ShowsTheCertificateReadOnlyUnderItsTitle)
{
    scripted::SetForeground(scripted::Foreground::Own);
    EXPECT_EQ(ViewCertificate(certificate_.get()), S_OK);
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "certificate");
    EXPECT_EQ(shown[0].caption, u"证书信息");
    EXPECT_EQ(shown[0].owner, scripted::OwnWindow());
    // It is enough that some field's value contains the name; which field, and in what form, is
    // left open.
    bool subjectShown = false;
    for (const auto& [field, value] : shown[0].fields) {
        if (value.find(u"Viewer Test") != std::u16string::npos) subjectShown = true;
    }
    EXPECT_TRUE(subjectShown);
}

TEST_F(CertificateViewerTest, NothingIsShownWithoutCertificateOrViewer)
{
    EXPECT_EQ(ViewCertificate(nullptr), E_POINTER);
    // No such library.
    EXPECT_EQ(ViewCertificate(certificate_.get(), u"NoViewer.dll"), ResultFromPlatformError(ERROR_MOD_NOT_FOUND));
    // A library without the viewer's entry point.
    EXPECT_EQ(ViewCertificate(certificate_.get(), u"user32.dll"), ResultFromPlatformError(ERROR_PROC_NOT_FOUND));
    // Checked after all three calls, so none of them may have shown anything before it failed.
    EXPECT_TRUE(scripted::Shown().empty());
}

} // namespace
} // namespace lz
