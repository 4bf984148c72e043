// The scripting members that only run a dialog: the control's GetExportPath, the
// enrollment object's GetImportPath and GetExportPath, and the certificate's View.
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/object.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/scripted.h"
#include "src/control/cert_enroll.h"
#include "src/control/certificate.h"
#include "src/control/control.h"
#include "src/foundation/result_codes.h"

#include "error_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lz {
namespace {

namespace fs = std::filesystem;
namespace scripted = ui::scripted;

// A dialog that cannot run fails with CDERR_DIALOGFAILURE.
constexpr HRESULT kDialogFailure = ResultFromPlatformError(CDERR_DIALOGFAILURE);

// Each test starts on the scripted backend with no queued answer, no shown dialog, no pending
// error record and two fresh objects. The folder for test files stays behind, since TearDown
// resets the script alone.
class PathMembersTest : public testing::Test {
protected:
    static void SetUpTestSuite() { test::RegisterReportingClasses(); }
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        // Passing null clears the thread's error record, so a record found later comes from the
        // call under test.
        static_cast<void>(SetErrorInfo(0, nullptr));
        // getenv gives null for an unset variable, and a path cannot be built from null, hence the
        // fallback.
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        folder_ = fs::path(profile ? profile : "/tmp") / "paths";
        fs::create_directories(folder_);
        // A fatal failure in SetUp keeps the test body from running, so the tests dereference both
        // objects without a check.
        ASSERT_EQ(MakeObject<Control>(control_), S_OK);
        ASSERT_EQ(MakeObject<CertEnroll>(enroll_), S_OK);
    }
    void TearDown() override { scripted::Reset(); }

    fs::path folder_;
    ComPtr<Control> control_;
    ComPtr<CertEnroll> enroll_;
};

TEST_F(PathMembersTest, ControlGetExportPathWithoutNameShowsNothing)
{
    // Automation treats a null BSTR and a zero-length one as the same empty string, so both are
    // tried. detach hands the second to the loop, which frees it below; SysFreeString accepts the
    // null one.
    for (BSTR name : {static_cast<BSTR>(nullptr), Bstr(u"").detach()}) {
        Bstr path;
        EXPECT_EQ(control_->GetExportPath(name, path.out()), S_OK);
        // The result has to be an allocated string of length zero, unlike the null that a
        // cancelled dialog leaves.
        EXPECT_NE(path.get(), nullptr);
        EXPECT_TRUE(path.empty());
        SysFreeString(name);
    }
    // With no answer queued, a dialog would also have turned S_OK into the dialog failure code.
    EXPECT_TRUE(scripted::Shown().empty());
    // The out pointer is checked even when the empty name means that no dialog would run.
    EXPECT_EQ(control_->GetExportPath(nullptr, nullptr), E_POINTER);
}

TEST_F(PathMembersTest, ControlGetExportPathOffersTheNameAndReturnsTheChosenPath)
{
    // The Chinese file name makes the conversion count: the script takes the answer as UTF-8, and
    // the member returns UTF-16.
    const std::string chosen = (folder_ / "备份.pfx").string();
    scripted::QueueAnswer(chosen);
    Bstr name(u"backup.pfx");
    Bstr path;
    ASSERT_EQ(control_->GetExportPath(name.get(), path.out()), S_OK);
    EXPECT_EQ(path.view(), Utf8ToUtf16(chosen));
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "save");
    EXPECT_EQ(shown[0].caption, u"保存证书");
    EXPECT_EQ(shown[0].initialName, "backup.pfx");
    EXPECT_FALSE(fs::exists(chosen)) << "only the path comes back";
}

// One member with the dialog and the error source expected of it. call receives both objects so
// that members of two classes fit one function type; each entry uses the object it needs and
// ignores the other.
struct PathCase {
    const char* member;
    HRESULT (*call)(Control&, CertEnroll&, BSTR, BSTR*);
    const char* kind;
    const char16_t* title;
    const char16_t* source;
};

const PathCase kPathMembers[] = {
    {"control GetExportPath", [](Control& c, CertEnroll&, BSTR n, BSTR* p) { return c.GetExportPath(n, p); },
     "save", u"保存证书", test::kControlSource},
    {"enrollment GetExportPath", [](Control&, CertEnroll& e, BSTR n, BSTR* p) { return e.GetExportPath(n, p); },
     "save", u"备份证书", test::kEnrollSource},
    {"enrollment GetImportPath", [](Control&, CertEnroll& e, BSTR n, BSTR* p) { return e.GetImportPath(n, p); },
     "open", u"选择证书文件", test::kEnrollSource},
};

// Each member runs twice on one script: the first dialog uses up the queued CANCEL, the second
// finds the queue empty.
TEST_F(PathMembersTest, CancelIsARefusalForTheCallersClassAndAFailureIsItsCode)
{
    for (const PathCase& c : kPathMembers) {
        SCOPED_TRACE(c.member);
        // The dialogs of the previous member must go, or the count of two below would not hold.
        scripted::Reset();
        Bstr name(u"x.pfx");
        Bstr path;
        scripted::QueueAnswer("CANCEL");
        EXPECT_EQ(c.call(*control_.get(), *enroll_.get(), name.get(), path.out()), E_USER_CANCELED);
        EXPECT_EQ(path.get(), nullptr);
        auto record = test::TakeRecord();
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->description, u"User canceled");
        EXPECT_EQ(record->source, c.source);

        // Nothing answers: the dialog's error code, without a record.
        EXPECT_EQ(c.call(*control_.get(), *enroll_.get(), name.get(), path.out()), kDialogFailure);
        EXPECT_FALSE(test::TakeRecord().has_value());

        // Copied before the null-pointer call below, so the two entries are the cancelled dialog
        // and the unanswered one.
        const auto shown = scripted::Shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].kind, c.kind);
        EXPECT_EQ(shown[0].caption, c.title);
        EXPECT_EQ(c.call(*control_.get(), *enroll_.get(), name.get(), nullptr), E_POINTER);
    }
}

// The control's GetExportPath returns at once for an empty name; these two members show their
// dialog all the same.
TEST_F(PathMembersTest, EnrollmentDialogsOpenAlsoForAnEmptyName)
{
    const std::string existing = (folder_ / "import.pfx").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // dialog names it.
    std::ofstream(existing) << "x";
    scripted::QueueAnswer(existing);
    Bstr path;
    ASSERT_EQ(enroll_->GetImportPath(nullptr, path.out()), S_OK);
    EXPECT_EQ(path.view(), Utf8ToUtf16(existing));

    const std::string chosen = (folder_ / "export.pfx").string();
    scripted::QueueAnswer(chosen);
    Bstr empty(u"");
    ASSERT_EQ(enroll_->GetExportPath(empty.get(), path.out()), S_OK);
    EXPECT_EQ(path.view(), Utf8ToUtf16(chosen));

    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, u"选择证书文件");
    EXPECT_EQ(shown[1].caption, u"备份证书");
    // The empty name reaches the dialog as it is; no default name takes its place.
    EXPECT_EQ(shown[1].initialName, "");
}

// An object made without a certificate has nothing to view, so View fails before it reaches any
// dialog.
TEST_F(PathMembersTest, ViewOnAnEmptyCertificateShowsNothing)
{
    ComPtr<Certificate> certificate;
    ASSERT_EQ(MakeObject<Certificate>(certificate), S_OK);
    EXPECT_EQ(certificate->View(), E_POINTER);
    EXPECT_TRUE(scripted::Shown().empty());
}

} // namespace
} // namespace lz
