#include "platform/base/file_contents.h"

#include "platform/base/file_descriptor.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz {

namespace {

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
            if (errno == EINTR) continue;
            contents.clear();
            return Failed(path, std::strerror(errno), error);
        }
        contents.append(buffer, static_cast<std::size_t>(done));
    }
}

bool WriteAll(int descriptor, std::string_view contents)
{
    while (!contents.empty()) {
        const ssize_t done = write(descriptor, contents.data(), contents.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

bool WriteFailed(const std::string& path, const std::string& reason, std::string& error)
{
    error = "cannot write " + path + ": " + reason;
    return false;
}

} // namespace

bool WriteFileContents(const std::string& path, std::string_view contents, FileReaders readers, std::string& error,
                       bool allowStandardOutput)
{
    if (allowStandardOutput && path == "-")
        return WriteAll(STDOUT_FILENO, contents) || WriteFailed("standard output", std::strerror(errno), error);
    if (path.empty()) return WriteFailed("\"\"", "no file name", error);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return WriteFailed(path, "is a folder, not a file", error);
    // Beside the destination, so the rename stays on one file system. O_EXCL: a name
    // another process (or a planted link) holds is never written through.
    const mode_t mode = readers == FileReaders::Owner ? 0600 : readers == FileReaders::OwnerWrites ? 0644 : 0666;
    std::string temporary;
    FileDescriptor file;
    for (unsigned attempt = 0; attempt < 100 && !file; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        file.reset(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file && errno != EEXIST) return WriteFailed(path, std::strerror(errno), error);
    }
    if (!file) return WriteFailed(path, std::strerror(EEXIST), error);
    // The umask may have taken the owner's own rights too.
    const bool written = (readers == FileReaders::Everyone || fchmod(file.get(), mode) == 0) &&
                         WriteAll(file.get(), contents) && fsync(file.get()) == 0;
    const int failure = errno;
    if (!written || close(file.release()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        const int reason = written ? errno : failure;
        unlink(temporary.c_str());
        return WriteFailed(path, std::strerror(reason), error);
    }
    return true;
}

bool ReadFileContents(const std::string& path, std::string& contents, std::string& error, bool allowStandardInput)
{
    if (allowStandardInput && path == "-") return ReadAll(STDIN_FILENO, "standard input", contents, error);
    if (path.empty()) return Failed("\"\"", "no file name", error);
    // Non-blocking, so that a FIFO without a writer cannot hang the open; cleared below.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return Failed(path, std::strerror(errno), error);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) return Failed(path, std::strerror(errno), error);
    if (S_ISDIR(status.st_mode)) return Failed(path, "is a folder, not a file", error);
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return ReadAll(file.get(), path, contents, error);
}

} // namespace lz
