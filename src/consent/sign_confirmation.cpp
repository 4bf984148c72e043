#include "src/consent/sign_confirmation.h"

#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "platform/ui/messagebox.h"
#include "src/consent/host_guard.h"
#include "src/runtime/module_state.h"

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

INT_PTR SignConfirmationProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        SetDlgItemTextW(dialog, kSignConfirmationTextField, text ? text : kNotPlainTextNotice);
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

SignConfirmationResult SignConfirmation(HINSTANCE module, LONG languageFlag,
                                        std::optional<std::u16string_view> text)
{
    const int templateId = languageFlag == 1 ? kSignConfirmationEnglish : kSignConfirmationChinese;
    // The dialog reads the text up to its terminator.
    std::u16string shown;
    if (text) shown = *text;
    const LPARAM parameter = text ? reinterpret_cast<LPARAM>(shown.c_str()) : 0;

    switch (DialogBoxParamW(module, MAKEINTRESOURCEW(templateId), OwnerWindow(), SignConfirmationProcedure,
                            parameter)) {
    case 1: return SignConfirmationResult::Accepted;
    case 0: return SignConfirmationResult::Declined;
    default: return SignConfirmationResult::Failed;
    }
}

SignConfirmationResult SignConfirmation(LONG languageFlag, std::optional<std::u16string_view> text)
{
    return SignConfirmation(ModuleInstance(), languageFlag, text);
}

} // namespace lz
