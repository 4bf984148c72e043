// The sign-confirmation templates as the built module carries them. A program of
// its own: it loads the module, and links none of the module's code.
#include "platform/process/module.h"
#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"

#include <gtest/gtest.h>

#include <vector>

namespace lz {
namespace {

// Loads the module once for the suite and keeps its handle in a static member, because the suite
// hooks and TemplateOf are static. A failed load leaves the handle null, which the ASSERT in SetUp
// reports before a test body looks up any resource.
class ModuleTemplatesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { module_ = LoadLibraryA(LZ_TEST_MODULE); }
    static void TearDownTestSuite() { FreeLibrary(module_); }
    void SetUp() override { ASSERT_NE(module_, nullptr); }

    // Finds a dialog resource by its number and parses its bytes. ASSERT cannot be used in a
    // function that returns a value, so failures are recorded with EXPECT, naming the id, and the
    // caller gets an empty template to go on with.
    static ui::DialogTemplate TemplateOf(int id)
    {
        HRSRC resource = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_DIALOG);
        EXPECT_NE(resource, nullptr) << id;
        if (!resource) return {};
        // The span covers the module's own resource bytes without a copy, so it may be read only
        // while the module stays loaded.
        const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module_, resource)));
        const auto parsed = ui::ParseDialogTemplate({bytes, SizeofResource(module_, resource)});
        EXPECT_TRUE(parsed.has_value()) << id;
        return parsed.value_or(ui::DialogTemplate{});
    }

    static HMODULE module_;
};

HMODULE ModuleTemplatesTest::module_ = nullptr;

// The extended style has no field here because the test derives it from the kind.
struct ExpectedControl {
    int id;
    ui::ControlKind kind;
    DWORD style;
    ui::DialogUnitsRect place;
    const char16_t* text;
};

struct ExpectedTemplate {
    int id;
    ui::DialogUnitsRect place;
    const char16_t* caption;
    const char16_t* font;
    ExpectedControl controls[4];
};

// Styles are compared as whole values, so one bit added to or dropped from a template's style
// fails the test.
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kOk = kChild | BS_DEFPUSHBUTTON | WS_TABSTOP;
constexpr DWORD kCancel = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kLabel = kChild | SS_LEFTNOWORDWRAP | SS_CENTERIMAGE | WS_GROUP;
constexpr DWORD kField = kChild | ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP;

// Controls are matched by position, so their order here must be the template's. In 201 the edit
// field ends at 21 + 126 = 147 and the buttons start at 152; in 202 it ends at 21 + 109 = 130 and
// they start at 134. Both leave 9 units below the buttons: 175 - 166 and 155 - 146.
const ExpectedTemplate kTemplates[] = {
    {201, {0, 0, 249, 175}, u"签名确认", u"宋体",
     {{1, ui::ControlKind::Button, kOk, {59, 152, 50, 14}, u"确认(&O)"},
      {2, ui::ControlKind::Button, kCancel, {140, 152, 50, 14}, u"取消(&C)"},
      {-1, ui::ControlKind::Static, kLabel, {7, 7, 235, 9}, u"当前站点正在试图使用您的数字证书对以下数据进行签名："},
      {201, ui::ControlKind::Edit, kField, {7, 21, 235, 126}, u""}}},
    {202, {0, 0, 249, 155}, u"Signature Confirm", u"Times New Roman",
     {{1, ui::ControlKind::Button, kOk, {59, 134, 50, 12}, u"&OK"},
      {2, ui::ControlKind::Button, kCancel, {140, 134, 50, 12}, u"&Cancel"},
      {-1, ui::ControlKind::Static, kLabel, {7, 7, 235, 9},
       u"The site is trying to use your certificate to sign the following message:"},
      {201, ui::ControlKind::Edit, kField, {7, 21, 235, 109}, u""}}},
};

void ExpectPlace(const ui::DialogUnitsRect& actual, const ui::DialogUnitsRect& expected)
{
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.width, expected.width);
    EXPECT_EQ(actual.height, expected.height);
}

TEST_F(ModuleTemplatesTest, SignConfirmationTemplatesHoldTheLayoutAndTexts)
{
    for (const ExpectedTemplate& expected : kTemplates) {
        SCOPED_TRACE(expected.id);
        const ui::DialogTemplate dialog = TemplateOf(expected.id);
        EXPECT_EQ(dialog.style, kDialogStyle);
        EXPECT_EQ(dialog.exStyle, WS_EX_STATICEDGE);
        ExpectPlace(dialog.place, expected.place);
        EXPECT_EQ(dialog.caption, expected.caption);
        EXPECT_EQ(dialog.font, expected.font);
        EXPECT_EQ(dialog.pointSize, 11);
        // A wrong count must end the test here, since the loop below indexes four controls.
        ASSERT_EQ(dialog.controls.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            const ui::ControlTemplate& control = dialog.controls[i];
            const ExpectedControl& want = expected.controls[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(control.id, want.id);
            EXPECT_EQ(control.kind, want.kind);
            EXPECT_EQ(control.style, want.style);
            EXPECT_EQ(control.exStyle, want.kind == ui::ControlKind::Button ? WS_EX_STATICEDGE : 0u);
            ExpectPlace(control.place, want.place);
            EXPECT_EQ(control.text, want.text);
        }
    }
}

// The variants for a web site keep the originals' frame and texts, and add
// read-only lines for the site and the signer above the text.
TEST_F(ModuleTemplatesTest, SiteVariantsAddReadOnlyLinesForTheSiteAndTheSigner)
{
    // Pairs a site variant with the template whose style, caption and font it must share.
    struct Variant {
        int id;
        int original;
    };
    for (const Variant v : {Variant{203, 201}, Variant{204, 202}}) {
        SCOPED_TRACE(v.id);
        const ui::DialogTemplate variant = TemplateOf(v.id);
        const ui::DialogTemplate original = TemplateOf(v.original);
        EXPECT_EQ(variant.style, original.style);
        EXPECT_EQ(variant.caption, original.caption);
        EXPECT_EQ(variant.font, original.font);
        ASSERT_EQ(variant.controls.size(), 10u);
        // For a page Cancel comes first, so it takes the focus, and is the default: Enter signs nothing.
        EXPECT_EQ(variant.controls[0].id, IDCANCEL);
        EXPECT_EQ(variant.controls[0].text, original.controls[1].text);
        // The low four bits of a button's style hold its type, so the mask drops WS_CHILD,
        // WS_TABSTOP and the like. BS_DEFPUSHBUTTON is 1 and BS_PUSHBUTTON is 0.
        EXPECT_EQ(variant.controls[0].style & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON));
        EXPECT_EQ(variant.controls[1].id, IDOK);
        EXPECT_EQ(variant.controls[1].style & 0xF, static_cast<DWORD>(BS_PUSHBUTTON));
        std::vector<int> readOnlyFields;
        for (const ui::ControlTemplate& control : variant.controls) {
            if (control.kind == ui::ControlKind::Edit && (control.style & ES_READONLY))
                readOnlyFields.push_back(control.id);
        }
        // Compares order as well as ids: the three added fields precede 201, the field for the
        // text to sign, which is also the last control.
        EXPECT_EQ(readOnlyFields, (std::vector<int>{202, 203, 204, 201}));
        EXPECT_EQ(variant.controls.back().style, kField);
    }
}

} // namespace
} // namespace lz
