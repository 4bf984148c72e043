// The open and save file dialogs. The caller's structure carries the owner, one
// filter, the name buffer with the initial name, the title, the default
// extension and the flags; the chosen full path comes back in the buffer.
#pragma once

#include "platform/base/types.h"
#include "platform/ui/window.h"

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

// CommDlgExtendedError's codes; 0 after a cancel.
constexpr DWORD CDERR_DIALOGFAILURE = 0xFFFF;
constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
constexpr DWORD CDERR_INITIALIZATION = 0x0002;
constexpr DWORD FNERR_SUBCLASSFAILURE = 0x3001;
constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;

// The filter is pairs of texts, each ended by a zero, the list ended by another:
// "Backups (*.pfx;*.p12)\0*.pfx;*.p12\0\0". nMaxFile counts characters of lpstrFile,
// terminator included.
template <class Char>
struct OpenFileNameOf {
    DWORD lStructSize = sizeof(OpenFileNameOf);
    HWND hwndOwner = nullptr;
    const Char* lpstrFilter = nullptr;
    DWORD nFilterIndex = 0;
    Char* lpstrFile = nullptr;
    DWORD nMaxFile = 0;
    const Char* lpstrTitle = nullptr;
    DWORD Flags = 0;
    const Char* lpstrDefExt = nullptr;
};
using OPENFILENAMEA = OpenFileNameOf<char>;
using OPENFILENAMEW = OpenFileNameOf<char16_t>;
using LPOPENFILENAMEA = OPENFILENAMEA*;
using LPOPENFILENAMEW = OPENFILENAMEW*;

extern "C" {
// TRUE with the full path in lpstrFile when the user chose a file. FALSE otherwise,
// and CommDlgExtendedError says why: 0 for a cancel, FNERR_BUFFERTOOSMALL with the
// needed size (characters, terminator included) in the first two bytes of
// lpstrFile, FNERR_INVALIDFILENAME for an initial name that is not terminated in
// its buffer or a chosen path the text encoding cannot hold, CDERR_DIALOGFAILURE
// when no dialog can be shown. Narrow texts are in the ANSI code page.
LZAPI BOOL GetOpenFileNameA(LPOPENFILENAMEA dialog);
LZAPI BOOL GetOpenFileNameW(LPOPENFILENAMEW dialog);
LZAPI BOOL GetSaveFileNameA(LPOPENFILENAMEA dialog);
LZAPI BOOL GetSaveFileNameW(LPOPENFILENAMEW dialog);
// The calling thread's code of its last file dialog.
LZAPI DWORD CommDlgExtendedError();
}
