/*
 * Opens, reads and writes files for the rest of the module, turning failures of opening, sizing,
 * seeking, closing and output into a FileException. Both classes keep the path twice: as given for
 * the message, and converted for the system calls and the error lookup. File wraps a C stream
 * whose reads and writes return plain counts, so callers check failed() or close() afterwards.
 * OutputFile instead gets error numbers from its descriptor layer and throws at once.
 */
#include "src/foundation/file.h"

#include "platform/base/file_descriptor.h"
#include "platform/codepage/codepage.h"
#include "src/foundation/exception.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

namespace lz {

namespace {

// A file named by a script is read only when it is a regular file: a FIFO without a
// writer or a device would block the call (and a page's connection) for good. The
// open does not block; the stream then reads as usual.
std::FILE* OpenRegularFileForReading(const std::string& path, bool& notRegular)
{
    notRegular = false;
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return nullptr;
    struct stat status {};
    // Queries the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (::fstat(file.get(), &status) != 0) return nullptr;
    if (!S_ISREG(status.st_mode)) {
        notRegular = true;
        // The successful fstat left no error, yet FileException takes its reason from errno, so
        // one is set here.
        errno = S_ISDIR(status.st_mode) ? EISDIR : EPERM;
        return nullptr;
    }
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    std::FILE* stream = ::fdopen(file.get(), "rb");
    // The stream now owns the descriptor; without the release it would be closed twice.
    if (stream) file.release();
    return stream;
}

} // namespace

File::File(std::string_view path, const char* mode) : path_(path), fileSystemPath_(AnsiPathToFileSystem(path))
{
    if (mode[0] != 'r') {
        stream_.reset(std::fopen(fileSystemPath_.c_str(), mode));
        if (!stream_) raiseFailure("Failed to open file ");
        return;
    }
    bool notRegular = false;
    stream_.reset(OpenRegularFileForReading(fileSystemPath_, notRegular));
    if (!stream_) raiseFailure(notRegular ? "Failed to open file (not a regular file) " : "Failed to open file ");
}

File::~File() = default;

// A short count means end of file or an error, and failed() tells which.
std::size_t File::read(void* destination, std::size_t count)
{
    return count == 0 ? 0 : std::fread(destination, 1, count, stream_.get());
}

std::size_t File::write(const void* bytes, std::size_t count)
{
    return count == 0 ? 0 : std::fwrite(bytes, 1, count, stream_.get());
}

std::uint64_t File::size() const
{
    // The file opened, whatever the path names by now.
    struct stat status {};
    if (::fstat(fileno(stream_.get()), &status) != 0) raiseFailure("Failed to get file length ");
    return static_cast<std::uint64_t>(status.st_size);
}

bool File::failed() const
{
    return std::ferror(stream_.get()) != 0;
}

void File::rewind()
{
    if (std::fseek(stream_.get(), 0, SEEK_SET) != 0) raiseFailure("Failed to read file ");
    // Clears an earlier error so that failed() speaks only for reads after the rewind.
    std::clearerr(stream_.get());
}

void File::close()
{
    if (!stream_) return;
    const bool flushed = std::fflush(stream_.get()) == 0;
    // Closes even after a failed flush, and the release keeps the destructor from closing again.
    const bool closed = std::fclose(stream_.release()) == 0;
    if (!flushed || !closed) raiseFailure("Failed to write file ");
}

void File::raiseFailure(const char* failure) const
{
    throw FileException(failure, path_, fileSystemPath_);
}

ByteBuffer ReadWholeFile(std::string_view path)
{
    File file(path, "rb");
    const std::uint64_t size = file.size();
    // Tested before the narrowing cast: 4294967295 bytes pass, 4294967296 throw.
    if (size > 0xFFFFFFFFu) throw std::bad_alloc(); // beyond a buffer's 32-bit count
    ByteBuffer buffer;
    buffer.allocate(static_cast<std::size_t>(size));
    // An empty file leaves data() null, which read() accepts because it returns early for a zero
    // count.
    const std::size_t read = file.read(buffer.data(), buffer.size());
    if (file.failed()) file.raiseFailure("Failed to read file ");
    // A file that shrank since the size query gives the bytes that were there.
    buffer.resize(read);
    return buffer;
}

OutputFile::OutputFile(std::string_view path, FileReaders readers)
    : path_(path), fileSystemPath_(AnsiPathToFileSystem(path))
{
    if (const int error = file_.Open(fileSystemPath_, readers)) raise("Failed to open file ", error);
}

std::size_t OutputFile::write(const void* bytes, std::size_t count)
{
    if (const int error = file_.Write(bytes, count)) raise("Failed to write file ", error);
    return count;
}

void OutputFile::commit()
{
    if (const int error = file_.Commit()) raise("Failed to write file ", error);
}

void OutputFile::raise(const char* failure, int error)
{
    // FileException reads errno first, so the returned error must be stored there before the
    // throw.
    errno = error;
    throw FileException(failure, path_, fileSystemPath_);
}

void WriteWholeFile(const ByteBuffer& buffer, std::string_view path, FileReaders readers)
{
    OutputFile file(path, readers);
    file.write(buffer.data(), buffer.size());
    file.commit();
}

} // namespace lz
