// Code pages: the ANSI code page (a platform setting, default 936) and UTF-8.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

extern "C" {
// The ANSI code page: the value "ACP" (decimal text) of the key
// HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\Nls\CodePage when set,
// else 936. Read once per process.
LZAPI UINT GetACP();
// The platform's conversions. Length -1 means "up to and including the zero
// terminator"; an output size of 0 asks for the needed count. Characters the code
// page cannot hold become its default character "?"; invalid input bytes become
// U+FFFD. 0 on failure, with the last
// error ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER.
LZAPI int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR output, int outputSize,
                              LPCSTR defaultChar, BOOL* usedDefault);
LZAPI int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR output, int outputSize);
}

namespace lz {
// Text in a code page (CP_ACP: the ANSI code page) as UTF-16 and back, converted as
// MultiByteToWideChar and WideCharToMultiByte do (bytes the code page does not define
// become U+FFFD, characters it cannot hold "?"). Empty when the code page is unknown.
LZAPI std::u16string AnsiToUtf16(std::string_view text, UINT codePage = CP_ACP);
LZAPI std::string Utf16ToAnsi(std::u16string_view text, UINT codePage = CP_ACP);
// Converts a path in the ANSI code page to the file system's encoding (UTF-8).
LZAPI std::string AnsiPathToFileSystem(std::string_view ansiPath);
LZAPI std::string FileSystemPathToAnsi(std::string_view path);
} // namespace lz
