// A module file's version information: the RT_VERSION resource (number 1) that the
// module carries, read by file name. The calls take and give ANSI text, so their
// bodies live with the code page (platform/codepage/version_ansi.cpp).
#pragma once

#include "platform/base/types.h"

constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS; // major << 16 | minor
    DWORD dwFileVersionLS; // build << 16 | revision
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};

extern "C" {
// The size of the buffer that GetFileVersionInfoA fills, or 0 with the last error:
// ERROR_FILE_NOT_FOUND (or another file error) when the file cannot be read,
// ERROR_MOD_NOT_FOUND when it is no module, ERROR_RESOURCE_TYPE_NOT_FOUND or
// ERROR_RESOURCE_NAME_NOT_FOUND when it carries no version information. *handle,
// when given, is set to 0.
LZAPI DWORD GetFileVersionInfoSizeA(LPCSTR fileName, DWORD* handle);
// Copies the information into data, which has the size GetFileVersionInfoSizeA
// gave (a smaller one: FALSE, ERROR_INSUFFICIENT_BUFFER). The handle is ignored.
LZAPI BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, void* data);
// A value of the information: "\" the VS_FIXEDFILEINFO (length in bytes),
// "\VarFileInfo\Translation" the language and code page pairs (bytes),
// "\StringFileInfo\<language><code page>\<name>" a text in the ANSI code page
// (length in characters with the terminator). Names compare without regard to case.
// FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when the path names nothing.
LZAPI BOOL VerQueryValueA(const void* block, LPCSTR subBlock, void** buffer, UINT* length);
}
