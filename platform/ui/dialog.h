// Dialogs made from a module's dialog template and run modally with the caller's
// dialog procedure, and the window queries that procedures use.
#pragma once

#include "platform/base/types.h"
#include "platform/process/module.h"
#include "platform/ui/messagebox.h" // IDOK, IDCANCEL
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h" // generated from window_styles.txt, as the dialog compiler reads it

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using INT_PTR = std::intptr_t;
using LRESULT = std::intptr_t;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Messages a dialog procedure receives.
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;

// The command parts of WM_COMMAND's wParam.
constexpr WORD LOWORD(std::uintptr_t value) { return static_cast<WORD>(value & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t value) { return static_cast<WORD>((value >> 16) & 0xFFFF); }

// The id of a control that no one asks for by id.
constexpr int IDC_STATIC = -1;

struct POINT {
    LONG x;
    LONG y;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPPOINT = POINT*;

constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

extern "C" {
// Finds the template (type RT_DIALOG) among the module's resources, makes the
// dialog through the active backend and runs it until the procedure calls
// EndDialog. Returns EndDialog's result; -1 when the dialog cannot be made, with
// the last error saying why (ERROR_RESOURCE_NAME_NOT_FOUND, ERROR_INVALID_DATA for a damaged template,
// ERROR_NOT_SUPPORTED when nothing can be shown).
// The procedure receives WM_INITDIALOG (lParam = param) before the dialog shows,
// WM_PAINT on each repaint, WM_COMMAND with the control's id (Enter: the default
// push button's id; Escape: IDCANCEL) and WM_CLOSE for the close box, which ends
// as WM_COMMAND IDCANCEL when the procedure leaves it unhandled.
LZAPI INT_PTR DialogBoxParamW(HINSTANCE module, LPCWSTR templateName, HWND owner, DLGPROC procedure, LPARAM param);
// Ends the dialog once the current message returns; DialogBoxParamW returns result.
LZAPI BOOL EndDialog(HWND dialog, INT_PTR result);
LZAPI HWND GetDlgItem(HWND dialog, int id);
LZAPI BOOL SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
// Copies at most size - 1 units and a terminator; returns the units copied.
LZAPI UINT GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int size);
// The dialog's client area: (0, 0, width, height) in pixels.
LZAPI BOOL GetClientRect(HWND window, LPRECT rect);
// A window's rectangle in screen coordinates.
LZAPI BOOL GetWindowRect(HWND window, LPRECT rect);
// From screen coordinates to the window's client coordinates.
LZAPI BOOL ScreenToClient(HWND window, LPPOINT point);
}
