// Reading and writing a whole file named by a user: a folder, a device or a file that
// cannot be read or written gives a message that says so, never an exception.
#pragma once

#include "platform/base/file_descriptor.h"
#include "platform/base/types.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// A file written whole or not at all. The bytes go to a new file in the
// destination's folder (unnamed while it is written, where the file system allows),
// and Commit flushes it to disk and renames it over the destination. Abandoned, or
// destroyed before Commit, it leaves the destination as it was and nothing beside
// it. A link to a file replaces the file it points to; a destination that is a
// device, a pipe or a socket is written into as it is, having nothing to replace.
// The new file's mode is the readers' (FileReaders); a file it replaces keeps its
// own mode when that is no wider (for Everyone: always, as rewriting it would).
class LZAPI FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement() { Abandon(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // 0, or the errno of the failure: ENOENT for an empty path, EISDIR for a folder,
    // the system's for a folder that is missing or closed to us.
    int Open(const std::string& path, FileReaders readers);
    // Buffered. 0 or the errno of the failure (ENOSPC, ...), which abandons it.
    int Write(const void* bytes, std::size_t size);
    // Writes what is buffered, flushes the file to disk and renames it into place.
    // 0 or the errno of the failure, which abandons it.
    int Commit();
    // Throws the new bytes away; the destination stays as it was.
    void Abandon();
    bool IsOpen() const { return static_cast<bool>(file_); }
    // The file that is replaced: the destination, or the file a link there points to.
    const std::string& Destination() const { return destination_; }

private:
    int Drain();
    int Fail(int error);
    void SyncFolder() const;

    std::string destination_;
    std::string temporary_; // its name while it has one; empty while unnamed
    FileDescriptor file_;
    bool unnamed_ = false;
    bool passThrough_ = false; // a device or pipe, written into
    std::vector<char> buffer_;
};

// Writes the bytes to a new file beside path and renames it over path once it is
// whole and on disk (a FileReplacement), so a failure or a crash leaves the earlier
// file as it was and no reader sees half of it. "-" writes standard output when allowStandardOutput.
// False with error "cannot write PATH: REASON"; no temporary file is left behind.
LZAPI bool WriteFileContents(const std::string& path, std::string_view contents, FileReaders readers,
                             std::string& error, bool allowStandardOutput = false);

} // namespace lz
