// The platform's message box: a caption, a text, one of six button sets, an
// optional icon; modal on the calling thread until the user answers.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"

// Button sets.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;

// Icons.
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0xF0;

// The button that Enter chooses.
constexpr UINT MB_DEFBUTTON1 = 0x000;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFBUTTON4 = 0x300;
constexpr UINT MB_DEFMASK = 0xF00;

// Modality and placement.
constexpr UINT MB_APPLMODAL = 0x0000;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_MODEMASK = 0x3000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr DWORD ERROR_INVALID_MSGBOX_STYLE = 1158;

extern "C" {
// Shows the box through the active user-interface backend and returns the answer.
// A null caption is the platform's default caption "Error"; a null text is empty.
// Returns 0 when nothing could be shown, with the last error saying why
// (ERROR_INVALID_MSGBOX_STYLE for a button set other than the six above,
// ERROR_NOT_SUPPORTED when there is no way to show a box, ERROR_HANDLE_EOF when
// the terminal closed before an answer came).
LZAPI int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);
// The same with texts in the ANSI code page.
LZAPI int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT style);
}
