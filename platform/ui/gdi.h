// Painting inside a dialog: pens and lines on the device context that BeginPaint
// hands out. The backend draws what was recorded on the context.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/dialog.h"

using COLORREF = DWORD;
struct DeviceContextTag;
using HDC = DeviceContextTag*;
struct GdiObjectTag;
using HGDIOBJ = GdiObjectTag*;
using HPEN = HGDIOBJ;

// 0x00BBGGRR, as the platform packs a colour.
constexpr COLORREF RGB(BYTE red, BYTE green, BYTE blue)
{
    return static_cast<COLORREF>(red) | (static_cast<COLORREF>(green) << 8) | (static_cast<COLORREF>(blue) << 16);
}
constexpr BYTE GetRValue(COLORREF color) { return static_cast<BYTE>(color & 0xFF); }
constexpr BYTE GetGValue(COLORREF color) { return static_cast<BYTE>((color >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF color) { return static_cast<BYTE>((color >> 16) & 0xFF); }

constexpr int PS_SOLID = 0;

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};
using LPPAINTSTRUCT = PAINTSTRUCT*;

extern "C" {
// Only inside WM_PAINT of a dialog; null otherwise.
LZAPI HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
LZAPI BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
// Solid pens only; null for another style.
LZAPI HPEN CreatePen(int style, int width, COLORREF color);
// Returns the object it replaces (the context's default black pen at first).
LZAPI HGDIOBJ SelectObject(HDC context, HGDIOBJ object);
LZAPI BOOL MoveToEx(HDC context, int x, int y, LPPOINT previous);
// A line from the current position to (x, y) with the selected pen; (x, y) becomes
// the current position.
LZAPI BOOL LineTo(HDC context, int x, int y);
LZAPI BOOL DeleteObject(HGDIOBJ object);
}
