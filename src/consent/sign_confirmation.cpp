#include "src/consent/sign_confirmation.h"

#include "platform/codepage/codepage.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/requesting_site.h"
#include "src/consent/host_guard.h"
#include "src/runtime/module_state.h"

#include <optional>
#include <string>

namespace lz {
namespace {

// The edit field's outline, drawn just outside its own border on all four sides.
void PaintFrame(HWND dialog)
{
    PAINTSTRUCT paint{};
    HDC context = BeginPaint(dialog, &paint);

    RECT field{};
    GetWindowRect(GetDlgItem(dialog, kSignConfirmationTextField), &field);
    POINT topLeft{field.left, field.top};
    POINT bottomRight{field.right, field.bottom};
    ScreenToClient(dialog, &topLeft);
    ScreenToClient(dialog, &bottomRight);
    const LONG left = topLeft.x, top = topLeft.y, right = bottomRight.x, bottom = bottomRight.y;

    HPEN pen = CreatePen(PS_SOLID, 1, RGB(kFrameRed, kFrameGreen, kFrameBlue));
    HGDIOBJ previous = SelectObject(context, pen);
    MoveToEx(context, left - 1, top - 1, nullptr);
    LineTo(context, right, top - 1);
    LineTo(context, right, bottom);
    LineTo(context, left - 1, bottom);
    LineTo(context, left - 1, top - 1);
    // The pen must not stay selected once it is deleted.
    SelectObject(context, previous);
    EndPaint(dialog, &paint);
    DeleteObject(pen);
}

// What the dialog is created with; the texts are as shown, terminated.
struct Shown {
    std::optional<std::u16string> text;
    bool forSite = false;
    bool english = false;
    Signer::Kind signerKind = Signer::Kind::Certificate;
    std::u16string site;
    std::u16string signerName;
    std::u16string signerIssuer;
};

INT_PTR SignConfirmationProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const auto& shown = *reinterpret_cast<const Shown*>(lParam);
        SetDlgItemTextW(dialog, kSignConfirmationTextField, shown.text ? shown.text->c_str() : kNotPlainTextNotice);
        if (shown.forSite) {
            SetDlgItemTextW(dialog, kSiteField, shown.site.c_str());
            SetDlgItemTextW(dialog, kSignerNameField, shown.signerName.c_str());
            SetDlgItemTextW(dialog, kSignerIssuerField, shown.signerIssuer.c_str());
            // The templates label a certificate's lines; a key container has its own.
            if (shown.signerKind == Signer::Kind::KeyContainer) {
                SetDlgItemTextW(dialog, kSignerNameLabel, shown.english ? u"Key container:" : u"密钥容器：");
                SetDlgItemTextW(dialog, kSignerIssuerLabel, shown.english ? u"Provider:" : u"密钥提供程序：");
            }
        }
        // Handled: the platform gives the focus to the first control that takes it.
        return TRUE;
    }
    case WM_PAINT: PaintFrame(dialog); return FALSE;
    case WM_COMMAND:
        // The whole parameter: only the plain commands of OK (also Enter) and
        // Cancel (also Escape and the close box) end the dialog.
        if (wParam == IDOK) EndDialog(dialog, 1);
        else if (wParam == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    default: return FALSE;
    }
}

} // namespace

std::u16string TextAsSigned(const ByteBuffer& content, bool utf8)
{
    return AnsiToUtf16({reinterpret_cast<const char*>(content.data()), content.size()}, utf8 ? CP_UTF8 : CP_ACP);
}

SignConfirmationResult SignConfirmation(HINSTANCE module, LONG languageFlag, std::optional<std::u16string_view> text,
                                        const Signer& signer)
{
    Shown shown;
    // The page's text may not fake lines of the dialog; its own line breaks stay.
    if (text) shown.text = ui::ShownText(*text, true);
    shown.english = languageFlag == 1;
    shown.site = ui::RequestingSite();
    shown.forSite = !shown.site.empty();
    shown.site = ui::ShownText(shown.site);
    shown.signerKind = signer.kind;
    shown.signerName = ui::ShownText(signer.name);
    shown.signerIssuer = ui::ShownText(signer.issuer);
    const int templateId = shown.forSite
                               ? (shown.english ? kSignConfirmationEnglishForSite : kSignConfirmationChineseForSite)
                               : (shown.english ? kSignConfirmationEnglish : kSignConfirmationChinese);

    switch (DialogBoxParamW(module, MAKEINTRESOURCEW(templateId), OwnerWindow(), SignConfirmationProcedure,
                            reinterpret_cast<LPARAM>(&shown))) {
    case 1: return SignConfirmationResult::Accepted;
    case 0: return SignConfirmationResult::Declined;
    default: return SignConfirmationResult::Failed;
    }
}

SignConfirmationResult SignConfirmation(LONG languageFlag, std::optional<std::u16string_view> text,
                                        const Signer& signer)
{
    return SignConfirmation(ModuleInstance(), languageFlag, text, signer);
}

} // namespace lz
