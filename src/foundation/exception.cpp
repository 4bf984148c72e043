#include "src/foundation/exception.h"

#include "platform/base/lasterror.h"

#include <cerrno>
#include <cstring>
#include <execinfo.h>
#include <new>

namespace lz {
namespace {

constexpr int kMaximumFrames = 64;
// The recording routine and the constructor are not part of the trace.
constexpr int kOwnFrames = 2;

[[gnu::noinline]] std::vector<void*> RecordTrace()
{
    void* frames[kMaximumFrames];
    const int count = backtrace(frames, kMaximumFrames);
    if (count <= kOwnFrames) return {};
    return std::vector<void*>(frames + kOwnFrames, frames + count);
}

std::string DescribeFileFailure(std::string_view failure, std::string_view path, std::string_view fileSystemPath)
{
    const int error = errno;
    if (fileSystemPath.empty())
        SetLastErrorFromErrno();
    else
        SetLastErrorFromErrno(fileSystemPath);
    char reason[256];
    // The GNU form: returns the text, which need not be in the buffer.
    const char* reasonText = strerror_r(error, reason, sizeof reason);
    std::string message;
    message.reserve(failure.size() + path.size() + 10 + std::strlen(reasonText));
    message.append(failure).append(path).append(". Reason: ").append(reasonText);
    errno = error;
    return message;
}

} // namespace

Exception::Exception(std::string typeName, std::string message)
    : typeName_(std::move(typeName)), message_(std::move(message))
{
    const DWORD savedLastError = GetLastError();
    const int savedErrno = errno;
    lastError_ = savedLastError;
    try {
        trace_ = RecordTrace();
    } catch (const std::bad_alloc&) {
        // Nothing reads the trace; the failure itself matters more.
    }
    errno = savedErrno;
    SetLastError(savedLastError);
}

FileException::FileException(std::string_view failure, std::string_view path, std::string_view fileSystemPath)
    : Exception("FileException", DescribeFileFailure(failure, path, fileSystemPath))
{
}

} // namespace lz
