// Windows as the platform's callers see them: opaque handles, the foreground
// window and the process that owns a window.
#pragma once

#include "platform/base/types.h"

// A window handle is opaque; only the backend that made it knows what it points at.
struct WindowTag;
using HWND = WindowTag*;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

extern "C" {
// The window the user is working in, through the active user-interface backend.
// Backends without windows (terminal, none) have no foreground window: null.
LZAPI HWND GetForegroundWindow();
// The thread that created the window, and through processId (may be null) its
// process. 0 for a null or unknown window, with *processId set to 0 and the last
// error ERROR_INVALID_WINDOW_HANDLE.
LZAPI DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
LZAPI DWORD GetCurrentProcessId();
}
