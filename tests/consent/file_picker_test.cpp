/*
 * Tests the file picker against scripted dialogs: a test queues answers, calls PickFile with a
 * profile, then compares the returned outcome and, in most cases, the recorded dialog. Answers are
 * used up in the order queued, and an empty queue makes the dialog fail, so the number queued is
 * part of each case. The cases cover the profiles' dialog settings, cancelling and failing,
 * initial names, paths too long for the buffer, and the question before a file is replaced.
 */
#include "src/consent/file_picker.h"

#include "platform/base/bstr.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scripted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lz {
namespace {

namespace fs = std::filesystem;
namespace scripted = ui::scripted;

constexpr DWORD kSaveFlags = 0x808802;
constexpr DWORD kOpenFlags = 0x801004;
// The two open values differ only in the bit 0x4. The test compares the recorded flags as a whole,
// so one flag added or dropped fails it.
constexpr DWORD kSignOpenFlags = 0x801000;

// Starts each test with no leftover answers and a one-byte existing file in the "picker" folder of
// the test profile, or of /tmp when the variable is not set.
class FilePickerTest : public testing::Test {
protected:
    void SetUp() override
    {
        scripted::Use();
        scripted::Reset();
        // Another program in the foreground tells the two owner rules apart.
        scripted::SetForeground(scripted::Foreground::Other);
        const char* profile = std::getenv("LZ_TEST_PROFILE");
        folder_ = fs::path(profile ? profile : "/tmp") / "picker";
        fs::create_directories(folder_);
        existing_ = (folder_ / "existing.pfx").string();
        std::ofstream(existing_) << "x";
    }
    void TearDown() override { scripted::Reset(); }

    // Searches from the newest record back, because message boxes land in the same list. When
    // there is no dialog the test is marked as failed but goes on with an empty record.
    static scripted::ShownRecord LastDialog()
    {
        const auto shown = scripted::Shown();
        for (auto record = shown.rbegin(); record != shown.rend(); ++record) {
            if (record->kind == "open" || record->kind == "save") return *record;
        }
        ADD_FAILURE() << "no file dialog was shown";
        return {};
    }

    // A path longer than the 256 bytes a narrow profile offers first, of a file
    // that exists when asked for.
    std::string LongPath(const std::string& fileName, bool existing = true) const
    {
        // The two folder names alone make 300 characters, so the path exceeds 256 whatever the
        // file name. Each stays below the usual limit of 255 bytes for one path component.
        const fs::path folder = folder_ / std::string(150, 'a') / std::string(150, 'b');
        fs::create_directories(folder);
        const std::string path = (folder / fileName).string();
        // Without the file only the folders exist. A save dialog then has nothing to replace, and
        // no question uses up a queued answer.
        if (existing) std::ofstream(path) << "x";
        return path;
    }

    fs::path folder_;
    std::string existing_;
};

// One row of the table below: a profile and what its dialog must record. The wide member also
// decides whether the answer is expected in widePath or in path.
struct ProfileCase {
    FileProfile profile;
    const char* kind;
    bool wide;
    const char16_t* title;
    bool filter;
    DWORD flags;
    // True when the dialog is owned by the foreground window even if that belongs to another
    // program; false expects no owner in this setting.
    bool ownedByForeground;
    DWORD bufferSize;
};

TEST_F(FilePickerTest, EachProfileShowsItsDialogAndReturnsTheFullPath)
{
    const ProfileCase cases[] = {
        {FileProfile::BackupSave, "save", false, u"保存证书", true, kSaveFlags, false, 256},
        {FileProfile::EnrollSave, "save", false, u"备份证书", true, kSaveFlags, false, 256},
        {FileProfile::EnrollOpen, "open", false, u"选择证书文件", true, kOpenFlags, false, 256},
        {FileProfile::ImportOpen, "open", true, u"选择证书文件", true, kOpenFlags, true, 260},
        {FileProfile::SignOpen, "open", false, u"Open", false, kSignOpenFlags, true, 256},
    };
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.profile));
        scripted::Reset();
        // Set again after the reset, as in SetUp, so that the owner check does not depend on what
        // a reset keeps.
        scripted::SetForeground(scripted::Foreground::Other);
        // A new name for the save dialogs, an existing file for the open ones.
        const std::string chosen = std::string(c.kind) == "save" ? (folder_ / "new.pfx").string() : existing_;
        // One answer is enough for a name that is new; a save dialog given the existing file may
        // ask about replacing it and need a second.
        scripted::QueueAnswer(chosen);
        const PickedFile picked = PickFile(c.profile);
        ASSERT_EQ(picked.outcome, PickedFile::Outcome::Chosen);
        EXPECT_FALSE(picked.shownTwice);
        if (c.wide) {
            EXPECT_EQ(picked.widePath, Utf8ToUtf16(chosen));
            EXPECT_TRUE(picked.path.empty());
        } else {
            EXPECT_EQ(picked.path, chosen);
        }

        const auto shown = LastDialog();
        EXPECT_EQ(shown.kind, c.kind);
        EXPECT_EQ(shown.wide, c.wide);
        EXPECT_EQ(shown.caption, c.title);
        EXPECT_EQ(shown.owner, c.ownedByForeground ? scripted::OtherWindow() : nullptr);
        EXPECT_EQ(shown.flags, c.flags);
        EXPECT_EQ(shown.defaultExtension, u"pfx");
        EXPECT_EQ(shown.bufferSize, c.bufferSize);
        EXPECT_EQ(shown.initialName, "");
        if (c.filter) {
            ASSERT_EQ(shown.filter.size(), 1u);
            EXPECT_EQ(shown.filter[0].first, u"证书备份文件(*.pfx;*.p12)");
            EXPECT_EQ(shown.filter[0].second, u"*.pfx;*.p12");
        } else {
            EXPECT_TRUE(shown.filter.empty());
        }
    }
}

TEST_F(FilePickerTest, CancelAndFailureGiveTheDialogErrorCode)
{
    // One narrow and one wide profile, so both kinds of dialog are covered.
    for (FileProfile profile : {FileProfile::BackupSave, FileProfile::ImportOpen}) {
        scripted::QueueAnswer("CANCEL");
        PickedFile picked = PickFile(profile);
        EXPECT_EQ(picked.outcome, PickedFile::Outcome::Cancelled);
        // The common dialogs report zero after a cancel, which is how it differs from a failure.
        EXPECT_EQ(picked.error, 0u);
        // Nothing to answer with: the dialog cannot run.
        picked = PickFile(profile);
        EXPECT_EQ(picked.outcome, PickedFile::Outcome::Failed);
        EXPECT_EQ(picked.error, CDERR_DIALOGFAILURE);
    }
}

TEST_F(FilePickerTest, InitialNameIsOfferedAndTheEnrollmentBufferKeepsRoomForIt)
{
    // A cancel will do here, since the initial name is recorded whatever the answer is.
    scripted::QueueAnswer("CANCEL");
    static_cast<void>(PickFile(FileProfile::BackupSave, "backup.pfx"));
    EXPECT_EQ(LastDialog().initialName, "backup.pfx");

    scripted::QueueAnswer(existing_);
    EXPECT_EQ(PickFile(FileProfile::EnrollOpen, "start.pfx").path, existing_);
    EXPECT_EQ(LastDialog().initialName, "start.pfx");
    // The nine characters of "start.pfx" do not change the size offered.
    EXPECT_EQ(LastDialog().bufferSize, 256u);

    // A name longer than the 256 bytes offered is refused by the dialog, not
    // written past the buffer.
    const std::string longName(300, 'n');
    // No answer is queued, so a dialog that ran in spite of the name would end with
    // CDERR_DIALOGFAILURE, not with the code expected here.
    for (FileProfile profile : {FileProfile::BackupSave, FileProfile::EnrollSave, FileProfile::EnrollOpen}) {
        const PickedFile picked = PickFile(profile, longName);
        EXPECT_EQ(picked.outcome, PickedFile::Outcome::Failed);
        EXPECT_EQ(picked.error, FNERR_INVALIDFILENAME);
    }
}

TEST_F(FilePickerTest, NarrowDialogIsShownAgainWithTheBufferItAskedFor)
{
    const std::string path = LongPath("long.pfx");
    // Guards the test's own premise: a path that fitted the first buffer would not cause a second
    // showing.
    ASSERT_GT(path.size(), 256u);
    for (FileProfile profile : {FileProfile::EnrollOpen, FileProfile::SignOpen}) {
        SCOPED_TRACE(static_cast<int>(profile));
        scripted::Reset();
        // One answer for each showing: the first does not fit into 256 bytes, the second lands in
        // the larger buffer.
        scripted::QueueAnswer(path);
        scripted::QueueAnswer(path);
        const PickedFile picked = PickFile(profile, "start.pfx");
        EXPECT_EQ(picked.outcome, PickedFile::Outcome::Chosen);
        EXPECT_TRUE(picked.shownTwice);
        EXPECT_EQ(picked.path, path);
        const auto shown = scripted::Shown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].bufferSize, 256u);
        // One byte more than the path, for the terminating zero: a path of 320 bytes needs 321.
        EXPECT_EQ(shown[1].bufferSize, path.size() + 1);
        // A dialog that finds its buffer too small writes the needed size over the start of it, so
        // the initial name has to be put in again.
        EXPECT_EQ(shown[1].initialName, "start.pfx");
    }

    // The second showing's outcome stands as it is; there is no third.
    const std::string newPath = LongPath("new.pfx", false);
    scripted::Reset();
    scripted::QueueAnswer(newPath);
    scripted::QueueAnswer("CANCEL");
    PickedFile picked = PickFile(FileProfile::BackupSave);
    EXPECT_EQ(picked.outcome, PickedFile::Outcome::Cancelled);
    EXPECT_TRUE(picked.shownTwice);
    // Only one answer this time: the first showing uses it up, and the second finds none and
    // fails.
    scripted::QueueAnswer(newPath);
    picked = PickFile(FileProfile::BackupSave);
    EXPECT_EQ(picked.outcome, PickedFile::Outcome::Failed);
    EXPECT_EQ(picked.error, CDERR_DIALOGFAILURE);
    EXPECT_TRUE(picked.shownTwice);
}

TEST_F(FilePickerTest, WideDialogTakesAPathTooLongAsAFailure)
{
    const std::string path = LongPath(std::string(150, 'c') + ".pfx");
    // Folders and file name alone make 150 + 150 + 154 = 454 characters, far above the 260 that
    // the wide dialog offers.
    ASSERT_GT(path.size(), 260u);
    scripted::QueueAnswer(path);
    const PickedFile picked = PickFile(FileProfile::ImportOpen);
    EXPECT_EQ(picked.outcome, PickedFile::Outcome::Failed);
    EXPECT_EQ(picked.error, FNERR_BUFFERTOOSMALL);
    // Unlike the narrow dialogs, the wide one is not repeated with a larger buffer.
    EXPECT_FALSE(picked.shownTwice);
    EXPECT_EQ(scripted::Shown().size(), 1u);
}

TEST_F(FilePickerTest, SaveProfilesAskBeforeReplacingAFile)
{
    // The order matters: the first answer picks the file in the dialog, the second replies to the
    // question that follows.
    scripted::QueueAnswer(existing_);
    scripted::QueueAnswer(IDYES);
    const PickedFile picked = PickFile(FileProfile::BackupSave);
    EXPECT_EQ(picked.outcome, PickedFile::Outcome::Chosen);
    EXPECT_EQ(picked.path, existing_);
    bool asked = false;
    for (const auto& record : scripted::Shown()) {
        // No is the default answer: Enter keeps the file.
        if (record.kind == "messagebox" && record.style == (MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2)) asked = true;
    }
    EXPECT_TRUE(asked);
}

} // namespace
} // namespace lz
