// What the module calls that take or give ANSI text share with the wide ones. The
// ANSI calls live beside the code page (platform/codepage/module_ansi.cpp), which
// reads its setting from the registry and so sits above this floor.
#pragma once

#include "platform/process/module.h"

#include <string>

namespace lz::process {

// name in UTF-8: a path, or a module name the platform maps to its own libraries.
HMODULE LoadModuleByName(const std::string& name);
// name and type: resource numbers (MAKEINTRESOURCE) or UTF-8 texts.
HRSRC FindResourceByName(HMODULE module, const char* name, const char* type);
// Copies path with its terminator; a cut path gives ERROR_INSUFFICIENT_BUFFER.
DWORD CopyPathOut(const std::string& path, char* buffer, DWORD size);

} // namespace lz::process
