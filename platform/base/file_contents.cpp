/*
 * Reads whole files into a string and replaces files without rewriting them in place.
 * FileReplacement goes from Open, which prepares a temporary file in the destination's folder,
 * through buffered Writes to Commit, which syncs the data and only then gives it the destination's
 * name. Pipes and devices have nothing to replace and are written directly. Its methods return 0
 * or an errno value, and the two functions at the end turn that into a message.
 */
#include "platform/base/file_contents.h"

#include "platform/base/file_descriptor.h"

#include <cerrno>
#include <cstdlib>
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

// Reads until the end and does not rely on a file size, so pipes work as well.
bool ReadAll(int descriptor, const std::string& path, std::string& contents, std::string& error)
{
    contents.clear();
    char buffer[65536];
    while (true) {
        const ssize_t done = read(descriptor, buffer, sizeof buffer);
        if (done == 0) return true;
        if (done < 0) {
            // An interrupted read has delivered nothing, so it is simply repeated.
            if (errno == EINTR) continue;
            // What was read so far is dropped, so the caller cannot take half a file for the
            // whole.
            contents.clear();
            return Failed(path, std::strerror(errno), error);
        }
        contents.append(buffer, static_cast<std::size_t>(done));
    }
}

bool WriteFailed(const std::string& path, const std::string& reason, std::string& error)
{
    error = "cannot write " + path + ": " + reason;
    return false;
}

// Returns 0 or the errno value.
int WriteAll(int descriptor, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t done = write(descriptor, bytes, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may take less than it was offered: of 100 bytes it may accept 60, and the next
        // round offers the other 40.
        bytes += done;
        size -= static_cast<std::size_t>(done);
    }
    return 0;
}

// An unnamed file can be given a name only through /proc.
bool CanNameUnnamedFiles()
{
    static const bool can = access("/proc/self/fd", X_OK) == 0;
    return can;
}

// "a/b" gives "a", "/b" gives "/", and "b" gives ".".
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

constexpr std::size_t kBufferSize = std::size_t{1} << 16;

} // namespace

int FileReplacement::Open(const std::string& path, FileReaders readers)
{
    // Reusing the object gives up a replacement that was not committed.
    Abandon();
    if (path.empty()) return ENOENT;
    destination_ = path;
    bool replacing = false;
    mode_t existingMode = 0;
    struct stat target {};
    if (stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) return EISDIR;
        if (!S_ISREG(target.st_mode)) {
            // Nothing to replace. Non-blocking, so that a pipe without a reader
            // fails (ENXIO) instead of hanging the call.
            file_.reset(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            if (!file_) return errno;
            // Only the open had to be non-blocking; with the flag left on, a write to a full pipe
            // would fail with EAGAIN when it should wait.
            const int flags = fcntl(file_.get(), F_GETFL);
            if (flags >= 0) fcntl(file_.get(), F_SETFL, flags & ~O_NONBLOCK);
            passThrough_ = true;
            buffer_.reserve(kBufferSize);
            return 0;
        }
        replacing = true;
        // Only the read, write and execute bits are carried over; set-user-ID, set-group-ID and
        // sticky bits are not.
        existingMode = target.st_mode & 0777;
        struct stat link {};
        if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            // The file the link points to is replaced; the link stays.
            if (char* resolved = realpath(path.c_str(), nullptr)) {
                // From here on the folder is that of the real file, so the temporary file is
                // created beside it.
                destination_ = resolved;
                std::free(resolved);
            }
        }
    }

    const mode_t mode = readers == FileReaders::Owner ? 0600 : readers == FileReaders::OwnerWrites ? 0644 : 0666;
    const std::string folder = FolderOf(destination_);
    if (CanNameUnnamedFiles()) {
        // Made in the destination's folder because neither linkat nor rename can cross file
        // systems.
        file_.reset(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        // A file system without unnamed files gets a named one.
        if (!file_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(errno);
        unnamed_ = static_cast<bool>(file_);
    }
    // O_EXCL: a name another process (or a planted link) holds is never written through.
    for (unsigned attempt = 0; attempt < 100 && !file_; ++attempt) {
        temporary_ = destination_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        file_.reset(open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!file_ && errno != EEXIST) {
            // Abandon unlinks whatever temporary_ names, so a name this object did not create must
            // be cleared before Fail. The same holds after the loop.
            temporary_.clear();
            return Fail(errno);
        }
    }
    if (!file_) {
        temporary_.clear();
        return Fail(EEXIST);
    }

    // The umask may have taken the owner's own rights too; a file replaced keeps a
    // mode that is no wider than the readers allow.
    mode_t wanted = mode;
    // For readers that allow 0644, an existing 0600 has no bit outside it and is kept, while 0664
    // has the extra bit 0020 and becomes 0644.
    if (replacing && (readers == FileReaders::Everyone || (existingMode & ~mode) == 0)) wanted = existingMode;
    // A new file open to everyone is left alone, so the umask decides: 0666 under 022 stays 0644.
    if ((replacing || readers != FileReaders::Everyone) && fchmod(file_.get(), wanted) != 0) return Fail(errno);
    buffer_.reserve(kBufferSize);
    return 0;
}

// Gathers small pieces in the buffer. After a failure the file is gone, and further calls return
// EBADF.
int FileReplacement::Write(const void* bytes, std::size_t size)
{
    if (!file_) return EBADF;
    const auto* chars = static_cast<const char*>(bytes);
    if (buffer_.size() + size <= kBufferSize) {
        buffer_.insert(buffer_.end(), chars, chars + size);
        return 0;
    }
    // The buffer goes out first to keep the bytes in order. With 60000 bytes waiting, another
    // 10000 would pass 65536, so the 60000 are written and the 10000 buffered.
    if (const int error = Drain()) return Fail(error);
    // A piece that would fill the buffer by itself is written straight from the caller's memory.
    if (size >= kBufferSize) {
        if (const int error = WriteAll(file_.get(), chars, size)) return Fail(error);
        return 0;
    }
    buffer_.insert(buffer_.end(), chars, chars + size);
    return 0;
}

int FileReplacement::Drain()
{
    const int error = WriteAll(file_.get(), buffer_.data(), buffer_.size());
    buffer_.clear();
    return error;
}

int FileReplacement::Commit()
{
    if (!file_) return EBADF;
    if (const int error = Drain()) return Fail(error);
    if (passThrough_) {
        passThrough_ = false;
        // Closing is the last chance to hear of a failed write, so its result counts.
        return close(file_.release()) == 0 ? 0 : errno;
    }
    // The data has to be on disk before the name, or a crash could leave the destination naming an
    // incomplete file.
    if (fsync(file_.get()) != 0) return Fail(errno);
    if (unnamed_) {
        // A new file is named in one step. Over an earlier one the name comes a
        // moment before the rename, so a kill can at most leave the whole new file
        // beside the earlier one.
        const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
        // AT_SYMLINK_FOLLOW links the open file behind the /proc entry, not the entry itself.
        // linkat does not overwrite, so EEXIST means there is an earlier file and the rename below
        // is needed.
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, destination_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            file_.reset();
            unnamed_ = false;
            SyncFolder();
            return 0;
        }
        if (errno != EEXIST) return Fail(errno);
        for (unsigned attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
            temporary_ = destination_ + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            // Saved first, because the calls that follow may change errno.
            const int error = errno;
            temporary_.clear();
            if (error != EEXIST) return Fail(error);
        }
        if (temporary_.empty()) return Fail(EEXIST);
        // The file now has a temporary name, so if the rename fails Abandon removes it through
        // temporary_.
        unnamed_ = false;
    }
    // rename swaps the name in one step, so another process opening the path finds either the
    // earlier file or the complete new one.
    if (rename(temporary_.c_str(), destination_.c_str()) != 0) return Fail(errno);
    // Cleared so that a later Abandon has nothing to unlink.
    temporary_.clear();
    file_.reset(); // on disk already: closing can lose nothing
    SyncFolder();
    return 0;
}

void FileReplacement::SyncFolder() const
{
    // The new name on disk too; a folder that cannot be synced costs only that.
    const FileDescriptor folder(open(FolderOf(destination_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) fsync(folder.get());
}

// Takes the error by value, so the cleanup cannot disturb it through errno.
int FileReplacement::Fail(int error)
{
    Abandon();
    return error;
}

// Can be called at any point and repeatedly. After a successful Commit it finds nothing to remove.
void FileReplacement::Abandon()
{
    if (!temporary_.empty()) unlink(temporary_.c_str());
    temporary_.clear();
    file_.reset();
    buffer_.clear();
    unnamed_ = false;
    passThrough_ = false;
}

bool WriteFileContents(const std::string& path, std::string_view contents, FileReaders readers, std::string& error,
                       bool allowStandardOutput)
{
    if (allowStandardOutput && path == "-") {
        // Standard output is written directly, with no temporary file and no sync.
        const int failure = WriteAll(STDOUT_FILENO, contents.data(), contents.size());
        return failure == 0 || WriteFailed("standard output", std::strerror(failure), error);
    }
    if (path.empty()) return WriteFailed("\"\"", "no file name", error);
    FileReplacement file;
    int failure = file.Open(path, readers);
    // Each step runs only if the one before it succeeded, so the first error is the one reported.
    if (failure == 0) failure = file.Write(contents.data(), contents.size());
    if (failure == 0) failure = file.Commit();
    if (failure == 0) return true;
    return WriteFailed(path, failure == EISDIR ? "is a folder, not a file" : std::strerror(failure), error);
}

bool ReadFileContents(const std::string& path, std::string& contents, std::string& error, bool allowStandardInput)
{
    if (allowStandardInput && path == "-") return ReadAll(STDIN_FILENO, "standard input", contents, error);
    if (path.empty()) return Failed("\"\"", "no file name", error);
    // Non-blocking, so that a FIFO without a writer cannot hang the open; cleared below.
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return Failed(path, std::strerror(errno), error);
    struct stat status {};
    // Asks about the open descriptor and not the path, so the answer concerns the very file that
    // is read.
    if (fstat(file.get(), &status) != 0) return Failed(path, std::strerror(errno), error);
    // Opening a folder for reading succeeds, so it has to be recognised here to get its own
    // message.
    if (S_ISDIR(status.st_mode)) return Failed(path, "is a folder, not a file", error);
    const int flags = fcntl(file.get(), F_GETFL);
    // With the flag left on, reading a pipe that is empty for the moment would fail with EAGAIN
    // and not wait.
    if (flags >= 0) fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return ReadAll(file.get(), path, contents, error);
}

} // namespace lz
