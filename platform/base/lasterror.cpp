// The calling thread's last error and the mapping from errno.
#include "platform/base/lasterror.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {

// One value for each thread, so a failure in one does not disturb what another reads.
thread_local DWORD lastError = ERROR_SUCCESS;

bool ParentFolderMissing(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    // For "file" or "/file" there is no named parent to look for, so the answer is false.
    if (slash == std::string_view::npos || slash == 0) return false;
    const std::string parent(path.substr(0, slash));
    struct stat info;
    // A parent that exists but is not a folder counts as missing, and so does one that stat cannot
    // reach.
    return stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

} // namespace

extern "C" {

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD error) { lastError = error; }

} // extern "C"

namespace lz {

DWORD ErrorFromErrno(int error)
{
    switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: // opening a folder as a file
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EBUSY: return ERROR_BUSY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_IO_DEVICE;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    // Numbers without a case of their own all end up here, so this result does not identify the
    // cause.
    default: return ERROR_INVALID_FUNCTION;
    }
}

DWORD ErrorFromErrno(int error, std::string_view path)
{
    // ENOENT alone does not tell which part is absent. For "/a/b" the result is
    // ERROR_PATH_NOT_FOUND when "/a" is missing and ERROR_FILE_NOT_FOUND when only "b" is.
    if (error == ENOENT && ParentFolderMissing(path)) return ERROR_PATH_NOT_FOUND;
    return ErrorFromErrno(error);
}

// Call it right after the failing call, before anything else can change errno.
DWORD SetLastErrorFromErrno()
{
    const DWORD error = ErrorFromErrno(errno);
    SetLastError(error);
    return error;
}

DWORD SetLastErrorFromErrno(std::string_view path)
{
    const int saved = errno; // the folder check below may change errno
    const DWORD error = ErrorFromErrno(saved, path);
    // Puts back the original number, so the caller can still read errno afterwards.
    errno = saved;
    SetLastError(error);
    return error;
}

} // namespace lz
