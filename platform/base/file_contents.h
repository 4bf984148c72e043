// Reading a whole file named by a user: a folder, a device or a file that cannot be read
// gives a message that says so, never an exception.
#pragma once

#include "platform/base/types.h"

#include <string>

namespace lz {

// The bytes of the file at path; "-" reads standard input when allowStandardInput.
// False with error "cannot read PATH: REASON" ("is a folder", the system's text, ...).
LZAPI bool ReadFileContents(const std::string& path, std::string& contents, std::string& error,
                            bool allowStandardInput = false);

} // namespace lz
