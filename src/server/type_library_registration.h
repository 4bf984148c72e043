// Registering and unregistering the type library that the module carries.
#pragma once

#include "platform/base/types.h"

#include <string>

namespace lz {

// Loads the library from the module file (its "TYPELIB" resource 1), or else from
// the file of the same path with the extension ".tlb", and registers it with the
// module's directory as help directory. Returns the loading or registering result.
[[nodiscard]] HRESULT RegisterModuleTypeLibrary(const std::u16string& modulePath);

// Loads the library the same way and unregisters it through UnRegisterTypeLib,
// looked up at run time; without that function nothing is unregistered (S_OK).
[[nodiscard]] HRESULT UnregisterModuleTypeLibrary(const std::u16string& modulePath);

// "dir/name.so" -> "dir/name.tlb"; a name without extension gets one.
std::u16string TypeLibraryFileBeside(const std::u16string& modulePath);
// The path up to and including its last "\", "/" or ":"; empty when there is none.
std::u16string DirectoryOf(const std::u16string& path);

} // namespace lz
