/*
 * Runs modal dialogs without a screen: answers are queued with the scripted backend,
 * DialogBoxParamW is called, and the return value, the logged messages and the recorded contents
 * are compared. The answer has to be queued before the call, because a dialog without one is not
 * made. Other tests parse a compiled template and write it back, go through the ways a dialog can
 * fail to open, and call dialog functions at the wrong time or on a handle whose dialog has ended.
 */
#include "platform/base/lasterror.h"
#include "platform/ui/backend.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/gdi.h"
#include "platform/ui/scripted.h"

#include "dialog_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace scripted = lz::ui::scripted;
using lz::test::ConfirmMessages;
using lz::test::ConfirmProcedure;
using lz::test::DialogFixtureModule;
using lz::test::ProcedureMessage;

class Dialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, which could do nothing without the module.
        ASSERT_NE(DialogFixtureModule(), nullptr);
        scripted::Use();
        scripted::Reset();
        // The log is static and would otherwise still hold the previous test's messages.
        ConfirmMessages().clear();
    }

    // Runs a template with the logging procedure. With param left at 0 the procedure puts its
    // notice into the edit field instead of a text.
    static INT_PTR Run(int templateId, LPARAM param = 0, HWND owner = nullptr)
    {
        return DialogBoxParamW(DialogFixtureModule(), MAKEINTRESOURCEW(templateId), owner, ConfirmProcedure, param);
    }
};

TEST_F(Dialogs, TemplateCompiledFromItsDescription)
{
    const HRSRC resource = FindResourceW(DialogFixtureModule(), MAKEINTRESOURCEW(lz::test::kConfirmDialogZh), RT_DIALOG);
    ASSERT_NE(resource, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(DialogFixtureModule(), resource)));
    // The resource pointer carries no length, so the size is passed along with it to bound the
    // parser.
    const auto dialog = lz::ui::ParseDialogTemplate({bytes, SizeofResource(DialogFixtureModule(), resource)});
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->caption, u"确认");
    EXPECT_EQ(dialog->font, u"宋体");
    EXPECT_EQ(dialog->pointSize, 11);
    EXPECT_EQ(dialog->style, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT);
    EXPECT_EQ(dialog->exStyle, WS_EX_STATICEDGE);
    EXPECT_EQ(dialog->place.width, 249);
    EXPECT_EQ(dialog->place.height, 175);
    // Fatal, because the checks below index controls up to 3.
    ASSERT_EQ(dialog->controls.size(), 4u);
    const auto& ok = dialog->controls[0];
    EXPECT_EQ(ok.id, IDOK);
    EXPECT_EQ(ok.kind, lz::ui::ControlKind::Button);
    EXPECT_EQ(ok.style, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_TABSTOP);
    EXPECT_EQ(ok.text, u"确定(&O)");
    EXPECT_EQ(dialog->controls[2].id, IDC_STATIC);
    const auto& edit = dialog->controls[3];
    EXPECT_EQ(edit.kind, lz::ui::ControlKind::Edit);
    EXPECT_EQ(edit.style, WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP);
    EXPECT_EQ(edit.place.x, 7);
    EXPECT_EQ(edit.place.y, 21);
    EXPECT_EQ(edit.place.width, 235);
    EXPECT_EQ(edit.place.height, 126);

    // The bytes read back are the bytes written, and a cut template is refused.
    const std::vector<BYTE> written = lz::ui::SerializeDialogTemplate(*dialog);
    // Equality byte for byte shows that the parsed form lost nothing, padding between the controls
    // included.
    EXPECT_EQ(written, std::vector<BYTE>(bytes, bytes + SizeofResource(DialogFixtureModule(), resource)));
    EXPECT_FALSE(lz::ui::ParseDialogTemplate({written.data(), written.size() - 1}));
}

// Answers to queue, the dialog's return value, and the messages the procedure must then have seen.
struct AnswerCase {
    std::vector<const char*> answers;
    INT_PTR result;
    std::vector<UINT> messages; // after WM_INITDIALOG
};

TEST_F(Dialogs, ProcedureReceivesMessagesInOrderUntilEndDialog)
{
    // Answers may be names or numbers: "2" is IDCANCEL, "1" is IDOK and "201" is the edit field,
    // which the procedure does not end on. That last row therefore needs a second answer.
    const AnswerCase cases[] = {
        {{"IDOK"}, 1, {WM_PAINT, WM_COMMAND}},
        {{"IDCANCEL"}, 0, {WM_PAINT, WM_COMMAND}},
        {{"2"}, 0, {WM_PAINT, WM_COMMAND}},
        // The close box: WM_CLOSE, left unhandled, becomes IDCANCEL.
        {{"CLOSE"}, 0, {WM_PAINT, WM_CLOSE, WM_COMMAND}},
        // A command that does not end the dialog is followed by a repaint.
        {{"201", "1"}, 1, {WM_PAINT, WM_COMMAND, WM_PAINT, WM_COMMAND}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers.front());
        scripted::Reset();
        ConfirmMessages().clear();
        for (const char* answer : c.answers) scripted::QueueAnswer(std::string_view(answer));
        const char16_t* text = u"pay 100";
        EXPECT_EQ(Run(lz::test::kConfirmDialog, reinterpret_cast<LPARAM>(text)), c.result);

        const auto& seen = ConfirmMessages();
        // One more than listed, for WM_INITDIALOG: the row "201", "1" must log 5 messages. Fatal,
        // as the loop below indexes by the expected count.
        ASSERT_EQ(seen.size(), c.messages.size() + 1);
        EXPECT_EQ(seen[0].message, WM_INITDIALOG);
        // The same pointer must arrive, not a copy of the text.
        EXPECT_EQ(seen[0].lParam, reinterpret_cast<LPARAM>(text));
        for (std::size_t i = 0; i < c.messages.size(); ++i) EXPECT_EQ(seen[i + 1].message, c.messages[i]) << i;
        // The command's whole parameter is the id; lParam the control's window.
        EXPECT_EQ(seen.back().wParam, static_cast<WPARAM>(c.result == 1 ? IDOK : IDCANCEL));
        EXPECT_NE(seen.back().lParam, 0);
    }
}

TEST_F(Dialogs, RecordsTextsEditFieldAndTheFrameInClientPixels)
{
    scripted::QueueAnswer("IDOK");
    ASSERT_EQ(Run(lz::test::kConfirmDialog, reinterpret_cast<LPARAM>(u"第一行\r\n第二行")), 1);
    const auto shown = scripted::Shown();
    ASSERT_EQ(shown.size(), 1u);
    const auto& record = shown[0];
    EXPECT_EQ(record.kind, "dialog");
    EXPECT_EQ(record.templateId, lz::test::kConfirmDialog);
    EXPECT_EQ(record.caption, u"Confirm");
    EXPECT_EQ(record.controls,
              (std::vector<std::u16string>{u"&OK", u"&Cancel", u"Please confirm the following text:", u"第一行\r\n第二行"}));
    ASSERT_EQ(record.edits.size(), 1u);
    EXPECT_EQ(record.edits[0].first, lz::test::kEditField);

    // The field (7, 21) 235 x 109 at 2 pixels a dialog unit: 14, 42 to 484, 260;
    // the frame lies one pixel outside it.
    const DWORD colour = 0xB99D7E;
    // The four strokes in the order the procedure draws them, clockwise from the top left. Each
    // starts where the one before ended, because LineTo moves the current position.
    const std::vector<lz::ui::PaintedLine> frame = {
        {13, 41, 484, 41, colour, 1},
        {484, 41, 484, 260, colour, 1},
        {484, 260, 13, 260, colour, 1},
        {13, 260, 13, 41, colour, 1},
    };
    EXPECT_EQ(record.lines, frame);
    const std::string json = scripted::RecordJson(record);
    EXPECT_NE(json.find(R"("template":101)"), std::string::npos) << json;
    // In a raw literal \r\n are backslashes and letters, so this asks for the line break in its
    // escaped JSON form.
    EXPECT_NE(json.find(R"("edit":{"201":"第一行\r\n第二行"})"), std::string::npos) << json;
    // RGB(126, 157, 185) packs red into the lowest byte, giving 0xB99D7E as a number; the JSON
    // puts red first, hence #7e9db9.
    EXPECT_NE(json.find(R"({"from":[13,41],"to":[484,41],"color":"#7e9db9","width":1})"), std::string::npos) << json;
}

// Each row must return -1 with its own error, and the procedure must not have been called at all,
// not even for WM_INITDIALOG.
TEST_F(Dialogs, CannotBeMade)
{
    struct Case {
        const char* what;
        lz::ui::Backend* backend;
        int templateId;
        DWORD error;
    };
    const Case cases[] = {
        {"no way to show it", &lz::ui::NoneBackend(), lz::test::kConfirmDialog, ERROR_NOT_SUPPORTED},
        {"no answer queued", &lz::ui::ScriptedBackend(), lz::test::kConfirmDialog, ERROR_NOT_SUPPORTED},
        {"no such template", &lz::ui::ScriptedBackend(), 999, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"damaged template", &lz::ui::ScriptedBackend(), lz::test::kDamagedDialog, ERROR_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lz::ui::SetActiveBackend(*c.backend);
        ConfirmMessages().clear();
        // Cleared so that an error left by the previous row cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(Run(c.templateId), -1);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(ConfirmMessages().empty());
    }
}

// Globals, because a dialog procedure is a plain function and cannot capture a test's variables.
HWND endedDialog = nullptr;
std::vector<std::string> misuse;

// Misuses the dialog functions from inside and notes each wrong answer as text instead of
// asserting, leaving the verdict to the test.
INT_PTR MisusingProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    PAINTSTRUCT paint{};
    if (message == WM_INITDIALOG) {
        endedDialog = dialog;
        if (BeginPaint(dialog, &paint)) misuse.push_back("painted outside WM_PAINT");
        // The error is read only when no control was found, so it belongs to this very call.
        if (GetDlgItem(dialog, 4711) || GetLastError() != ERROR_CONTROL_ID_NOT_FOUND) misuse.push_back("unknown id");
        // Room for three characters and the terminator: "abcdef" must come back as "abc" with a
        // count of 3. The initial "xyz" would reveal a call that wrote nothing.
        char16_t text[4] = u"xyz";
        SetDlgItemTextW(dialog, lz::test::kEditField, u"abcdef");
        if (GetDlgItemTextW(dialog, lz::test::kEditField, text, 4) != 3 || std::u16string(text) != u"abc")
            misuse.push_back("text not cut to the buffer");
        // Ends the dialog before it was ever painted: 42 must become the return value and no
        // WM_PAINT may follow.
        EndDialog(dialog, 42);
    }
    if (message == WM_PAINT) misuse.push_back("painted after EndDialog");
    return TRUE;
}

TEST_F(Dialogs, EndDialogInInitDialogAndHandlesAfterTheEnd)
{
    misuse.clear();
    // Needed although the procedure ends the dialog by itself: without a queued answer the dialog
    // would not be made and the call would return -1.
    scripted::QueueAnswer("IDOK");
    EXPECT_EQ(DialogBoxParamW(DialogFixtureModule(), MAKEINTRESOURCEW(lz::test::kConfirmDialog), nullptr,
                              MisusingProcedure, 0),
              42);
    // Compared with an empty list rather than tested for emptiness, so a failure prints the notes.
    EXPECT_EQ(misuse, std::vector<std::string>{});
    // The dialog is gone: its handle no longer answers.
    RECT rect{};
    EXPECT_EQ(GetDlgItem(endedDialog, IDOK), nullptr);
    EXPECT_FALSE(GetWindowRect(endedDialog, &rect));
    // The last call before GetLastError, so the error checked next is the one it set.
    EXPECT_FALSE(EndDialog(endedDialog, 1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

} // namespace
