#include "platform/base/folders.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/file_descriptor.h"
#include "platform/base/lasterror.h"

namespace lz {

namespace {

constexpr mode_t kOthersBits = 077;
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

// Opens an existing file without following a link at its name and without blocking
// on a pipe planted there. ERROR_SUCCESS (descriptor set), ERROR_FILE_NOT_FOUND, or
// ERROR_ACCESS_DENIED for a link or anything but a regular file.
DWORD OpenExistingFile(const std::string& path, FileDescriptor& descriptor, struct stat& info)
{
    descriptor.reset(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!descriptor) {
        if (errno == ENOENT) return ERROR_FILE_NOT_FOUND;
        return errno == ELOOP ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno);
    }
    if (fstat(descriptor.get(), &info) != 0) return ErrorFromErrno(errno);
    return S_ISREG(info.st_mode) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Sets an existing file's mode when this user owns it.
DWORD EnforceMode(int descriptor, const struct stat& info, mode_t mode)
{
    if (info.st_uid != geteuid() || (info.st_mode & 07777) == mode) return ERROR_SUCCESS;
    return fchmod(descriptor, mode) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno);
}

} // namespace

bool MakeFolders(const std::string& path, mode_t mode)
{
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        errno = ENOTDIR;
        return false;
    }
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(path.substr(0, slash), mode)) return false;
    if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0; // mkdir applies the umask
    if (errno != EEXIST) return false;
    // Made meanwhile by another process.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

DWORD KeepFolderPrivate(int folderDescriptor)
{
    struct stat info {};
    if (fstat(folderDescriptor, &info) != 0) return ErrorFromErrno(errno);
    if (!S_ISDIR(info.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (info.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
    if ((info.st_mode & kOthersBits) == 0) return ERROR_SUCCESS;
    return fchmod(folderDescriptor, info.st_mode & 0700) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD MakePrivateFolder(const std::string& path, bool create)
{
    if (create && !MakeFolders(path, 0700)) return errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    // The folder the name leads to is what holds the data, so a link at the name is
    // followed, and the folder itself judged.
    FileDescriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
    return KeepFolderPrivate(folder.get());
}

DWORD PrepareDatabaseFile(const std::string& path, mode_t mode, bool create, bool enforce)
{
    for (const char* suffix : kJournalSuffixes) {
        FileDescriptor journal;
        struct stat info {};
        const DWORD found = OpenExistingFile(path + suffix, journal, info);
        if (found == ERROR_FILE_NOT_FOUND) continue;
        if (found != ERROR_SUCCESS) return found;
        if (enforce) {
            if (const DWORD set = EnforceMode(journal.get(), info, mode); set != ERROR_SUCCESS) return set;
        }
    }
    FileDescriptor database;
    struct stat info {};
    const DWORD found = OpenExistingFile(path, database, info);
    if (found == ERROR_SUCCESS) return enforce ? EnforceMode(database.get(), info, mode) : ERROR_SUCCESS;
    if (found != ERROR_FILE_NOT_FOUND || !create) return found;
    database.reset(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!database) {
        if (errno == EEXIST) return PrepareDatabaseFile(path, mode, false, enforce); // made meanwhile
        return ErrorFromErrno(errno);
    }
    return fchmod(database.get(), mode) == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno); // open applied the umask
}

} // namespace lz
