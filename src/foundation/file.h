// Whole-file input and output by narrow path over the C runtime's streams.
#pragma once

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

    // The size of the file at the path. Raises "Failed to get file length ".
    std::uint64_t size() const;
    // The stream's error indicator.
    bool failed() const;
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

// The file's bytes. Raises "Failed to open file ", "Failed to get file length " or
// "Failed to read file "; reaching the end early is no error (the bytes read).
ByteBuffer ReadWholeFile(std::string_view path);
// The file holds exactly the buffer's bytes afterwards. Raises "Failed to open
// file " or "Failed to write file "; a partly written file stays.
void WriteWholeFile(const ByteBuffer& buffer, std::string_view path);

} // namespace lz
