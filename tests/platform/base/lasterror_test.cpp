/*
 * Checks that the last error is kept per thread and that errno values translate to Windows error
 * codes. The file tests provoke real open failures and convert them at once, while errno still
 * holds the reason.
 */
#include "platform/base/lasterror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

TEST(LastError, IsPerThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // 99 is neither code used here, so it would show that the thread did not store what it read.
    DWORD seenByOther = 99;
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
    }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoMapping)
{
    const std::pair<int, DWORD> cases[] = {
        {0, ERROR_SUCCESS},         {ENOENT, 2},   {ENOTDIR, 3},      {EACCES, 5},  {EPERM, 5},
        {EROFS, 5},                 {ENOSPC, 112}, {EEXIST, 80},      {EMFILE, 4},  {EINVAL, 87},
        {ENAMETOOLONG, 206},        {ENOTEMPTY, 145}, {EBADF, 6},     {EHOSTDOWN, ERROR_INVALID_FUNCTION},
    };
    for (auto [error, expected] : cases) EXPECT_EQ(lz::ErrorFromErrno(error), expected) << "errno " << error;
}

TEST(LastError, MissingFileAndMissingFolderDiffer)
{
    const std::string root = std::getenv("LZ_TEST_PROFILE") ? std::getenv("LZ_TEST_PROFILE") : "/tmp";
    const std::string missingFile = root + "/no-such-file";
    // Both opens fail with ENOENT, so errno cannot tell them apart. The path is passed along for
    // that: an existing parent folder means a missing file, a missing parent means a missing path.
    const std::string missingFolder = root + "/no-such-folder/file";

    ASSERT_EQ(open(missingFile.c_str(), O_RDONLY), -1);
    EXPECT_EQ(lz::SetLastErrorFromErrno(missingFile), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(open(missingFolder.c_str(), O_RDONLY), -1);
    EXPECT_EQ(lz::SetLastErrorFromErrno(missingFolder), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(errno, ENOENT); // kept for the caller
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
