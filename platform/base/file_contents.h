// Reading and writing a whole file named by a user: a folder, a device or a file that
// cannot be read or written gives a message that says so, never an exception.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>

namespace lz {

// The bytes of the file at path; "-" reads standard input when allowStandardInput.
// False with error "cannot read PATH: REASON" ("is a folder", the system's text, ...).
LZAPI bool ReadFileContents(const std::string& path, std::string& contents, std::string& error,
                            bool allowStandardInput = false);

// Who may read a written file: its owner alone (keys, decrypted content: 0600
// whatever the umask), whom the umask lets (0666 less the umask), or everyone but
// written by the owner alone (0644 whatever the umask: files other programs trust,
// such as a browser's native host manifest).
enum class FileReaders { Owner, Everyone, OwnerWrites };

// Writes the bytes to a new file beside path and renames it over path once it is
// whole and on disk, so a failure or a crash leaves the earlier file as it was and
// no reader sees half of it. "-" writes standard output when allowStandardOutput.
// False with error "cannot write PATH: REASON"; no temporary file is left behind.
LZAPI bool WriteFileContents(const std::string& path, std::string_view contents, FileReaders readers,
                             std::string& error, bool allowStandardOutput = false);

} // namespace lz
