/*
 * Loads the module with the test dialogs once and supplies the two procedures that run its
 * templates. The confirmation procedure appends a message to a process-wide list before handling
 * it, so a test clears the list first and looks at it after the dialog has ended. The choice
 * procedure records nothing and reports through the dialog's result alone.
 */
#include "dialog_fixture.h"

#include "platform/ui/gdi.h"

#include <string>
#include <string_view>

namespace lz::test {

HMODULE DialogFixtureModule()
{
    static const HMODULE module = [] {
        const std::string_view narrow = LZ_UI_DIALOG_FIXTURE;
        const std::u16string path(narrow.begin(), narrow.end());
        return LoadLibraryW(path.c_str());
    }();
    return module;
}

std::vector<ProcedureMessage>& ConfirmMessages()
{
    static std::vector<ProcedureMessage> messages;
    return messages;
}

INT_PTR ConfirmProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    ConfirmMessages().push_back({message, wParam, lParam});
    switch (message) {
    case WM_INITDIALOG: {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        SetDlgItemTextW(dialog, kEditField, text ? text : u"(not plain text)");
        return TRUE;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        const HDC context = BeginPaint(dialog, &paint);
        RECT field{};
        GetWindowRect(GetDlgItem(dialog, kEditField), &field);
        POINT topLeft{field.left, field.top};
        POINT bottomRight{field.right, field.bottom};
        ScreenToClient(dialog, &topLeft);
        ScreenToClient(dialog, &bottomRight);
        // 126, 157, 185 are 0x7E, 0x9D, 0xB9; a COLORREF keeps red in the lowest byte, which gives
        // 0xB99D7E.
        const HPEN pen = CreatePen(PS_SOLID, 1, RGB(126, 157, 185));
        SelectObject(context, pen);
        // The frame lies just outside the field: it starts at left - 1 and top - 1, and runs along
        // right and bottom, which a window rectangle does not include.
        MoveToEx(context, topLeft.x - 1, topLeft.y - 1, nullptr);
        LineTo(context, bottomRight.x, topLeft.y - 1);
        LineTo(context, bottomRight.x, bottomRight.y);
        LineTo(context, topLeft.x - 1, bottomRight.y);
        LineTo(context, topLeft.x - 1, topLeft.y - 1);
        EndPaint(dialog, &paint);
        DeleteObject(pen);
        return FALSE;
    }
    case WM_COMMAND:
        // The whole wParam is compared, so this matches only when the notification code in its
        // high word is zero, as for a button click.
        if (wParam == IDOK) EndDialog(dialog, 1);
        if (wParam == IDCANCEL) EndDialog(dialog, 0);
        return TRUE;
    default: return FALSE;
    }
}

INT_PTR ChoiceProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND) return FALSE;
    if (wParam == IDCANCEL) EndDialog(dialog, 0);
    if (wParam >= 10 && wParam <= 12) EndDialog(dialog, static_cast<INT_PTR>(wParam));
    return TRUE;
}

} // namespace lz::test
