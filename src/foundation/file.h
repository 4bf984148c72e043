// Whole-file input and output by narrow path: reading over the C runtime's streams,
// writing through the ground floor's FileReplacement, so that an output file is
// replaced only once it is whole.
#pragma once

#include "platform/base/file_contents.h"
#include "src/foundation/byte_buffer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace lz {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The number of bytes read or written.
    virtual std::size_t read(void* destination, std::size_t count) = 0;
    virtual std::size_t write(const void* bytes, std::size_t count) = 0;
};

// An open C runtime stream. The path is narrow text in the ANSI code page; it is
// opened by its file system name. Every failure raises FileException.
class File final : public ByteStream {
public:
    // "rb" reads a regular file only; "wb+" truncates or creates. Raises "Failed to
    // open file ", or "Failed to open file (not a regular file) " for a folder, FIFO,
    // socket or device, which is never opened for reading in a way that blocks.
    File(std::string_view path, const char* mode);
    // Closes the stream; a failure to close is not reported here.
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::size_t read(void* destination, std::size_t count) override;
    std::size_t write(const void* bytes, std::size_t count) override;

    // The size of the open file. Raises "Failed to get file length ".
    std::uint64_t size() const;
    // The stream's error indicator.
    bool failed() const;
    // Back to the first byte, the indicators cleared. Raises "Failed to read file ".
    void rewind();
    // Flushes and closes. Buffered bytes that do not reach the file (a full disk
    // shows only here) raise "Failed to write file ".
    void close();

    const std::string& path() const { return path_; }
    // Raises FileException with the failing step's text, this path and errno.
    [[noreturn]] void raiseFailure(const char* failure) const;

private:
    struct StreamCloser {
        void operator()(std::FILE* stream) const { std::fclose(stream); }
    };

    std::string path_;
    std::string fileSystemPath_;
    std::unique_ptr<std::FILE, StreamCloser> stream_;
};

// An output file written in pieces and replacing its destination only at commit():
// a failure, an exception or a crash before then leaves the earlier file as it was
// and no partial one. The path is narrow text in the ANSI code page. Every failure
// raises FileException ("Failed to open file ", "Failed to write file ") and throws
// the new bytes away.
class OutputFile final : public ByteStream {
public:
    OutputFile(std::string_view path, FileReaders readers);
    ~OutputFile() override = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Nothing is read from an output.
    std::size_t read(void*, std::size_t) override { return 0; }
    // All of the bytes, or FileException.
    std::size_t write(const void* bytes, std::size_t count) override;
    // On disk and in place, or FileException.
    void commit();

private:
    [[noreturn]] void raise(const char* failure, int error);

    std::string path_;
    std::string fileSystemPath_;
    FileReplacement file_;
};

// The file's bytes. Raises "Failed to open file ", "Failed to get file length " or
// "Failed to read file "; reaching the end early is no error (the bytes read).
ByteBuffer ReadWholeFile(std::string_view path);
// The file holds exactly the buffer's bytes afterwards, or what it held before.
// Raises "Failed to open file " or "Failed to write file "; readers decide the new
// file's mode (Owner for keys and decrypted content: 0600 whatever the umask).
void WriteWholeFile(const ByteBuffer& buffer, std::string_view path, FileReaders readers = FileReaders::Everyone);

} // namespace lz
