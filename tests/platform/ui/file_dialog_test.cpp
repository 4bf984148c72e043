/*
 * Drives the GetOpenFileName and GetSaveFileName calls, narrow and wide, with answers queued in
 * advance, so no window or user is needed. A test first queues what the user would choose, then
 * makes the blocking call, and finally checks three things: the path left in the caller's buffer,
 * the code from CommDlgExtendedError, and the record of what would have been shown. The queue and
 * the records are process-wide state, which is why the fixture resets them before each test and
 * the loops over cases reset them again.
 */
#include "platform/base/bstr.h"
#include "platform/codepage/codepage.h"
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/scripted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace scripted = lz::ui::scripted;

// The sum of these bits is what SaveRecordsItsProfileAndReturnsTheFullPath expects as a number:
// 0x2 + 0x800 + 0x8000 + 0x800000 = 0x808802. A change here has to be made there too.
constexpr DWORD kBackupSaveFlags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_ENABLESIZING;
// Adds up to 0x4 + 0x1000 + 0x800000 = 0x801004, the value the wide open test compares with.
constexpr DWORD kImportOpenFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING;

// Converts in two passes: the first call has no output buffer and returns the number of bytes, the
// second fills a string of that size. The length is passed explicitly, so neither the count nor
// the result includes a terminator, and callers can append their own NULs. In GBK, the four
// characters of the title become eight bytes.
std::string Ansi(std::u16string_view text)
{
    const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

class FileDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // Also undoes the last test case of OutcomesThatReturnFalse, which leaves the none backend
        // active.
        scripted::Use();
        scripted::Reset();
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        folder_ = fs::path(profile ? profile : fs::temp_directory_path().string()) / "file-dialogs";
        // Files of an earlier test must go, because the dialogs look at the disk: a leftover
        // backup.pfx would bring up an overwrite question that has no queued answer.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // A narrow filter in the ANSI code page, the way the callers build theirs.
        filter_ = Ansi(u"证书备份文件(*.pfx;*.p12)") + '\0' + "*.pfx;*.p12" + '\0' + '\0';
        // Kept as a member, like the filter, because the dialog structure holds bare pointers to
        // the characters while the call runs.
        title_ = Ansi(u"保存证书");
    }

    // Creates a one-byte file and returns its path. The stream is a temporary, so the file is
    // written and closed before the function returns and the dialog can find it.
    std::string Existing(const std::string& name)
    {
        const std::string path = (folder_ / name).string();
        std::ofstream(path) << "x";
        return path;
    }

    // The backup-save profile with a buffer of the given size.
    BOOL Save(std::vector<char>& buffer, const std::string& initial = {})
    {
        // Copies the terminator as well, so the buffer needs at least initial.size() + 1 bytes.
        // With no initial name, only the terminator is written and the dialog starts empty.
        std::memcpy(buffer.data(), initial.c_str(), initial.size() + 1);
        OPENFILENAMEA dialog;
        dialog.hwndOwner = scripted::OwnWindow();
        dialog.lpstrFilter = filter_.c_str();
        dialog.lpstrFile = buffer.data();
        dialog.nMaxFile = static_cast<DWORD>(buffer.size());
        dialog.lpstrTitle = title_.c_str();
        dialog.lpstrDefExt = "pfx";
        dialog.Flags = kBackupSaveFlags;
        return GetSaveFileNameA(&dialog);
    }

    fs::path folder_;
    std::string filter_;
    std::string title_;
};

TEST_F(FileDialogs, SaveRecordsItsProfileAndReturnsTheFullPath)
{
    scripted::QueueAnswer((folder_ / "backup").string());
    std::vector<char> buffer(256);
    ASSERT_TRUE(Save(buffer, "backup.pfx"));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    // The default extension goes to a name without one.
    EXPECT_EQ(std::string(buffer.data()), (folder_ / "backup.pfx").string());

    const auto shown = scripted::Shown();
    // An answer that names a new file raises no overwrite question, so the dialog itself is the
    // only record.
    ASSERT_EQ(shown.size(), 1u);
    const auto& record = shown[0];
    EXPECT_EQ(record.kind, "save");
    EXPECT_EQ(record.owner, scripted::OwnWindow());
    EXPECT_FALSE(record.wide);
    EXPECT_EQ(record.caption, u"保存证书");
    ASSERT_EQ(record.filter.size(), 1u);
    EXPECT_EQ(record.filter[0].first, u"证书备份文件(*.pfx;*.p12)");
    EXPECT_EQ(record.filter[0].second, u"*.pfx;*.p12");
    EXPECT_EQ(record.defaultExtension, u"pfx");
    EXPECT_EQ(record.flags, 0x808802u);
    EXPECT_EQ(record.initialName, "backup.pfx");
    EXPECT_EQ(record.bufferSize, 256u);
    EXPECT_EQ(record.path, (folder_ / "backup.pfx").string());
    const std::string json = scripted::RecordJson(record);
    EXPECT_NE(json.find(R"("kind":"save")"), std::string::npos) << json;
    // The JSON is UTF-8 although the caller passed the filter in the ANSI code page. The raw
    // string needs its own delimiter, j, because the text contains a parenthesis followed by a
    // quote.
    EXPECT_NE(json.find(R"j("filter":[["证书备份文件(*.pfx;*.p12)","*.pfx;*.p12"]])j"), std::string::npos) << json;
}

// Both cases queue the same three answers: the existing file, the reply to the question, and a new
// file. With IDYES the call ends after two answers and the third stays unused. With IDNO the third
// is taken, and since new.pfx does not exist, no second question follows.
TEST_F(FileDialogs, OverwriteQuestionForAnExistingFile)
{
    const std::string existing = Existing("old.pfx");
    struct Case {
        const char* reply;
        std::string chosen;
    };
    const Case cases[] = {
        {"IDYES", existing},
        // No keeps the dialog open: the next answer is taken.
        {"IDNO", (folder_ / "new.pfx").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Drops the answer that the IDYES case leaves in the queue, which would otherwise be the
        // first one the next case takes.
        scripted::Reset();
        scripted::QueueAnswer(existing);
        scripted::QueueAnswer(std::string_view(c.reply));
        scripted::QueueAnswer((folder_ / "new.pfx").string());
        std::vector<char> buffer(256);
        ASSERT_TRUE(Save(buffer));
        EXPECT_EQ(std::string(buffer.data()), c.chosen);
        const auto shown = scripted::Shown();
        // Two records in either case. The question comes first because the dialog is recorded when
        // it ends, not when it opens.
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].kind, "messagebox");
        EXPECT_EQ(shown[0].owner, scripted::OwnWindow());
        EXPECT_EQ(shown[0].caption, u"保存证书");
        EXPECT_NE(shown[0].text.find(u"old.pfx"), std::u16string::npos);
        EXPECT_EQ(shown[0].style & 0xF, 4u); // Yes and No
    }
}

// The return value alone cannot tell a cancel from a failure, so each case also checks the
// extended error: 0 means that the user cancelled, anything else that the dialog failed.
TEST_F(FileDialogs, OutcomesThatReturnFalse)
{
    // The name alone has 44 characters, so it cannot fit the 20-byte buffer of its case, wherever
    // the test folder is.
    const std::string longName = (folder_ / std::string(40, 'n')).string() + ".pfx";
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        std::size_t bufferSize;
        DWORD error;
    };
    const Case cases[] = {
        {"cancelled", {"CANCEL"}, 256, 0},
        {"nothing queued", {}, 256, CDERR_DIALOGFAILURE},
        {"path too long for the buffer", {longName}, 20, FNERR_BUFFERTOOSMALL},
        // The ANSI code page holds no emoji.
        {"path the code page cannot hold", {(folder_ / "😀.pfx").string()}, 256, FNERR_INVALIDFILENAME},
        // The folder must exist; the next answer is a cancel.
        {"missing folder, then cancelled", {(folder_ / "missing" / "a.pfx").string(), "cancel"}, 256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scripted::Reset();
        for (const auto& answer : c.answers) scripted::QueueAnswer(std::string_view(answer));
        std::vector<char> buffer(c.bufferSize);
        EXPECT_FALSE(Save(buffer));
        EXPECT_EQ(CommDlgExtendedError(), c.error);
        if (c.error == FNERR_BUFFERTOOSMALL) {
            // When the buffer is too small, its first two bytes hold the required size, terminator
            // included, instead of a path. They are copied out with memcpy because a char buffer
            // promises no alignment for a WORD.
            WORD needed = 0;
            std::memcpy(&needed, buffer.data(), sizeof needed);
            EXPECT_EQ(needed, longName.size() + 1);
        }
    }

    // An initial name without its terminator inside the buffer is refused at once.
    std::vector<char> unterminated(4, 'x');
    // The size given is exactly the four characters, so a search for the end of the name has to
    // stop at nMaxFile.
    OPENFILENAMEA dialog;
    dialog.lpstrFile = unterminated.data();
    dialog.nMaxFile = 4;
    EXPECT_FALSE(GetOpenFileNameA(&dialog));
    EXPECT_EQ(CommDlgExtendedError(), FNERR_INVALIDFILENAME);

    // Comes last because Save would fail from here on, whatever is queued.
    lz::ui::SetActiveBackend(lz::ui::NoneBackend());
    std::vector<char> buffer(256);
    EXPECT_FALSE(Save(buffer));
    EXPECT_EQ(CommDlgExtendedError(), CDERR_DIALOGFAILURE);
}

TEST_F(FileDialogs, WideOpenWantsAnExistingFileAndKeepsChineseNames)
{
    const std::string existing = Existing("证书.p12");
    scripted::QueueAnswer((folder_ / "缺少.pfx").string()); // refused: the file must exist
    scripted::QueueAnswer(existing);
    std::vector<char16_t> buffer(260);
    const std::u16string filter = std::u16string(u"证书备份文件(*.pfx;*.p12)") + u'\0' + u"*.pfx;*.p12" + u'\0' + u'\0';
    OPENFILENAMEW dialog;
    dialog.lpstrFilter = filter.c_str();
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = 260;
    dialog.lpstrTitle = u"选择证书文件";
    dialog.lpstrDefExt = u"pfx";
    dialog.Flags = kImportOpenFlags;
    ASSERT_TRUE(GetOpenFileNameW(&dialog));
    EXPECT_EQ(std::u16string(buffer.data()), lz::Utf8ToUtf16(existing));
    const auto shown = scripted::Shown();
    // The refused answer leaves no record: one dialog was shown and it took two answers.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "open");
    EXPECT_TRUE(shown[0].wide);
    EXPECT_EQ(shown[0].flags, 0x801004u);
}

TEST_F(FileDialogs, NarrowOpenReturnsThePathInTheAnsiCodePage)
{
    const std::string existing = Existing("签名.txt");
    scripted::QueueAnswer(existing);
    std::vector<char> buffer(256);
    OPENFILENAMEA dialog;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = 256;
    dialog.lpstrDefExt = "pfx";
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_ENABLESIZING;
    ASSERT_TRUE(GetOpenFileNameA(&dialog));
    // The result is narrow text in the ANSI code page while the file system path is UTF-8, so the
    // two byte strings differ for a Chinese name. The next line checks that the way back gives the
    // original path. The name has an extension already, so the default pfx is not added.
    EXPECT_EQ(std::string(buffer.data()), lz::FileSystemPathToAnsi(existing));
    EXPECT_EQ(lz::AnsiPathToFileSystem(buffer.data()), existing);
    // No title given: the platform's own.
    EXPECT_EQ(scripted::Shown().at(0).caption, u"Open");
}

} // namespace
