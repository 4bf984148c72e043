/*
 * Checks how a failure becomes a COM error record on the thread and a result for the caller. The
 * tests on records report a failure, compare the returned code, then fetch the record through
 * TakeRecord and compare its fields. GetErrorInfo clears the thread's record as it hands it over,
 * so one report can be taken once. The record's source comes from the class registration that the
 * suite's set-up writes. The last test checks the mapping of platform error numbers alone.
 */
#include "src/foundation/error_report.h"

#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/errorinfo.h"
#include "platform/base/lasterror.h"
#include "platform/registry/registry.h"
#include "src/foundation/result_codes.h"
#include "tests/support/classes_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lz {
namespace {

constexpr CLSID kRegisteredClass = MakeGuid("{6D1E2A30-58C4-4F0B-9A61-3C2B7E0D4A11}");
// Differs from the registered class in its last digit only and gets no ProgID, which is what
// leaves a record's source empty.
constexpr CLSID kUnregisteredClass = MakeGuid("{6D1E2A30-58C4-4F0B-9A61-3C2B7E0D4A12}");
constexpr IID kEnrollInterface = MakeGuid("{6D1E2A30-58C4-4F0B-9A61-3C2B7E0D4A13}");

struct Record {
    std::u16string description;
    std::u16string source;
    GUID guid{};
};

// Takes the thread's current record, failing the test when there is none.
Record TakeRecord()
{
    ComPtr<IErrorInfo> info;
    Record record;
    EXPECT_EQ(GetErrorInfo(0, info.out()), S_OK);
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value;
    // without a record the caller gets empty fields and the test is already marked as failed.
    if (!info) return record;
    Bstr description, source;
    EXPECT_EQ(info->GetDescription(description.out()), S_OK);
    EXPECT_EQ(info->GetSource(source.out()), S_OK);
    EXPECT_EQ(info->GetGUID(&record.guid), S_OK);
    record.description = description.view();
    record.source = source.view();
    return record;
}

class ReportErrorTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once for the suite. The text written here is the source that the tests expect in
        // the records of the registered class.
        lz::test::SetClassesText(u"CLSID\\" + GuidToString(kRegisteredClass) + u"\\ProgID", u"LumenaZem.Certificate.1");
    }
};

TEST_F(ReportErrorTest, PostsTextSourceAndNullInterface)
{
    EXPECT_EQ(ReportError(kRegisteredClass, "write file err", MakeHresult(0x80000205)), MakeHresult(0x80000205));
    const Record record = TakeRecord();
    EXPECT_EQ(record.description, u"write file err");
    EXPECT_EQ(record.source, u"LumenaZem.Certificate.1");
    EXPECT_EQ(record.guid, GUID_NULL);

    EXPECT_EQ(ReportUserCanceled(kRegisteredClass), MakeHresult(0x80000201));
    EXPECT_EQ(TakeRecord().description, u"User canceled");
}

TEST_F(ReportErrorTest, ZeroCodeAndAbsentText)
{
    // A zero code would tell the caller that all went well, so it is replaced: by DISP_E_EXCEPTION
    // when there is a text, by E_UNKNOWN_ERROR when there is none. A code other than zero is
    // returned as it is, even without a text.
    const struct {
        const char* text;
        HRESULT code;
        HRESULT result;
        std::u16string_view description;
    } cases[] = {
        {"User canceled", S_OK, DISP_E_EXCEPTION, u"User canceled"},
        {nullptr, S_OK, E_UNKNOWN_ERROR, u"Unknown Error"},
        {nullptr, E_USER_CANCELED, E_USER_CANCELED, u"Unknown Error"},
        {"\xB2\xE2\xCA\xD4", E_FAIL, E_FAIL, u"测试"}, // GBK text is widened
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportError(kRegisteredClass, c.text, c.code), c.result);
        EXPECT_EQ(TakeRecord().description, c.description);
    }
}

TEST_F(ReportErrorTest, UnregisteredClassGivesARecordWithoutSource)
{
    EXPECT_EQ(ReportError(kUnregisteredClass, "delete cert err", E_FAIL), E_FAIL);
    const Record record = TakeRecord();
    EXPECT_EQ(record.description, u"delete cert err");
    EXPECT_TRUE(record.source.empty());
}

TEST_F(ReportErrorTest, EnrollFormFormatsSiteTextCodeAndPlatformError)
{
    // The site is padded to at least four digits, so 409 gives 0409 while 12345 stays whole. The
    // code and the platform error are eight hexadecimal digits, so 0x57 gives 00000057. An empty
    // text leaves its two colons side by side.
    const struct {
        int site;
        const char* text;
        HRESULT code;
        DWORD platformError;
        std::u16string_view description;
    } cases[] = {
        // "ProviderName, ContainerName没有正确设置" in GBK.
        {409, "ProviderName, ContainerName\xC3\xBB\xD3\xD0\xD5\xFD\xC8\xB7\xC9\xE8\xD6\xC3", MakeHresult(0x800810A1), 0,
         u"0409:ProviderName, ContainerName没有正确设置:0x800810a1(00000000)"},
        {875, "x", MakeHresult(0x80081021), 0x57, u"0875:x:0x80081021(00000057)"},
        {12345, "", MakeHresult(0x80081021), 0x80090016, u"12345::0x80081021(80090016)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReportEnrollError(kRegisteredClass, kEnrollInterface, c.code, c.text, c.site, c.platformError), c.code);
        const Record record = TakeRecord();
        EXPECT_EQ(record.description, c.description);
        EXPECT_EQ(record.guid, kEnrollInterface);
        EXPECT_EQ(record.source, u"LumenaZem.Certificate.1");
    }
}

TEST_F(ReportErrorTest, EnrollTextIsCutToTheBuffer)
{
    const std::string longText(2000, 'a');
    EXPECT_EQ(ReportEnrollError(kRegisteredClass, kEnrollInterface, E_FAIL, longText.c_str(), 1, 0), E_FAIL);
    const Record record = TakeRecord();
    // The prefix "0001:" takes 5 characters, which leaves 1018 of the 2000 letters. The code and
    // the platform error come after the text, so they are cut off with the rest.
    EXPECT_EQ(record.description.size(), 1023u);
    EXPECT_EQ(record.description.substr(0, 7), u"0001:aa");
}

TEST(ResultFromPlatformError, PlainNumbersAreMarkedAndNegativeCodesStand)
{
    // A plain number is put on top of 0x80000200: 2 gives 0x80000202. Zero gives 0x80000200, so a
    // failure that left no error number is still a failure. 0x80090016 already has the top bit set
    // and passes unchanged.
    EXPECT_EQ(ResultFromPlatformError(2), MakeHresult(0x80000202));
    EXPECT_EQ(ResultFromPlatformError(5), MakeHresult(0x80000205));
    EXPECT_EQ(ResultFromPlatformError(87), E_BAD_OPTION);
    EXPECT_EQ(ResultFromPlatformError(0), MakeHresult(0x80000200));
    EXPECT_EQ(ResultFromPlatformError(0x80090016), MakeHresult(0x80090016));
}

} // namespace
} // namespace lz
