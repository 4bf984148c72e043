/*
 * Reads a whole file, or standard input, into a string and turns each failure it detects into a
 * message and a false result. ReadFileContents opens and checks the file, then ReadAll loops until
 * end of file.
 */
#include "platform/base/file_contents.h"

#include "platform/base/file_descriptor.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz {

namespace {

// Returns false so that callers can set the message and fail in one statement.
bool Failed(const std::string& path, const char* reason, std::string& error)
{
    error = "cannot read " + path + ": " + reason;
    return false;
}

bool ReadAll(int descriptor, const std::string& path, std::string& contents, std::string& error)
{
    contents.clear();
    char buffer[65536];
    while (true) {
        const ssize_t done = read(descriptor, buffer, sizeof buffer);
        if (done == 0) return true;
        if (done < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            // A failed read leaves no partial contents behind.
            contents.clear();
            return Failed(path, std::strerror(errno), error);
        }
        contents.append(buffer, static_cast<std::size_t>(done));
    }
}

} // namespace

bool ReadFileContents(const std::string& path, std::string& contents, std::string& error, bool allowStandardInput)
{
    if (allowStandardInput && path == "-") return ReadAll(STDIN_FILENO, "standard input", contents, error);
    if (path.empty()) return Failed("\"\"", "no file name", error);
    // Non-blocking, so that a FIFO without a writer cannot hang the open; cleared below.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return Failed(path, std::strerror(errno), error);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return Failed(path, std::strerror(errno), error);
    // Opening a folder for reading succeeds, so it has to be caught here.
    if (S_ISDIR(status.st_mode)) return Failed(path, "is a folder, not a file", error);
    const int flags = fcntl(file.get(), F_GETFL);
    // Reads must wait for data again; otherwise a FIFO with a silent writer would fail with
    // EAGAIN.
    if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return ReadAll(file.get(), path, contents, error);
}

} // namespace lz
