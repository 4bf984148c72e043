/*
 * Checks the pure logic behind the message boxes, without showing one: a style number is decoded
 * into buttons, default answer, icon and Escape answer, and the text of a scripted answer is
 * parsed into a button number. Both functions can refuse their input, and the tests cover that
 * result too.
 */
#include "platform/ui/messagebox.h"
#include "platform/ui/messagebox_style.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lz::ui::DecodeMessageBoxStyle;
using lz::ui::MessageBoxIcon;

// One style and the layout expected from it. An escapeAnswer of 0 means that Escape has no answer,
// as with Yes/No and Abort/Retry/Ignore; a lone OK button answers IDOK.
struct StyleCase {
    UINT style;
    std::vector<int> buttons;
    int defaultAnswer;
    MessageBoxIcon icon;
    int escapeAnswer;
};

TEST(MessageBoxStyle, ButtonsDefaultIconAndEscapeOfEachSet)
{
    const StyleCase cases[] = {
        {MB_OK, {IDOK}, IDOK, MessageBoxIcon::None, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, MessageBoxIcon::None, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3 | MB_ICONERROR, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE,
         MessageBoxIcon::Error, 0},
        {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, IDYES, MessageBoxIcon::Question, IDCANCEL},
        {MB_YESNO | MB_ICONWARNING, {IDYES, IDNO}, IDYES, MessageBoxIcon::Warning, 0},
        {MB_RETRYCANCEL | MB_ICONINFORMATION | MB_SYSTEMMODAL | MB_TOPMOST | MB_SETFOREGROUND, {IDRETRY, IDCANCEL},
         IDRETRY, MessageBoxIcon::Information, IDCANCEL},
        // A default button beyond the last falls back to the first.
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, MessageBoxIcon::None, 0},
        {MB_OKCANCEL | MB_DEFBUTTON4, {IDOK, IDCANCEL}, IDOK, MessageBoxIcon::None, IDCANCEL},
        // Icon bits that name no icon show none.
        {MB_OK | 0x50, {IDOK}, IDOK, MessageBoxIcon::None, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "style 0x" << std::hex << c.style);
        const auto layout = DecodeMessageBoxStyle(c.style);
        // Has to stop the test on failure, since the lines below dereference the result.
        ASSERT_TRUE(layout);
        EXPECT_EQ(std::vector<int>(layout->Buttons().begin(), layout->Buttons().end()), c.buttons);
        EXPECT_EQ(layout->defaultAnswer, c.defaultAnswer);
        EXPECT_EQ(layout->icon, c.icon);
        EXPECT_EQ(layout->EscapeAnswer(), c.escapeAnswer);
    }
}

TEST(MessageBoxStyle, UnknownButtonSetsAreRefused)
{
    // The table above uses the button sets 0 to 5, so 6 is the first value past them. The next
    // line shows that a valid icon does not rescue a bad set.
    EXPECT_FALSE(DecodeMessageBoxStyle(6));
    EXPECT_FALSE(DecodeMessageBoxStyle(0xF | MB_ICONWARNING));
}

TEST(MessageBoxStyle, AnswersByNumberOrName)
{
    EXPECT_EQ(lz::ui::ParseAnswer("6"), IDYES);
    // Surrounding blanks and a carriage return are ignored, so a line from a file with CRLF
    // endings still parses. Case does not matter and the ID prefix may be left out.
    EXPECT_EQ(lz::ui::ParseAnswer(" IDYES\r"), IDYES);
    EXPECT_EQ(lz::ui::ParseAnswer("idno"), IDNO);
    EXPECT_EQ(lz::ui::ParseAnswer("Cancel"), IDCANCEL);
    // Zero is a valid answer and differs from the refusals below, which hold no value at all.
    EXPECT_EQ(lz::ui::ParseAnswer("0"), 0);
    EXPECT_FALSE(lz::ui::ParseAnswer(""));
    EXPECT_FALSE(lz::ui::ParseAnswer("ID"));
    EXPECT_FALSE(lz::ui::ParseAnswer("yes please"));
}

} // namespace
