/*
 * Checks whole-file reading and writing, the File stream class and the exceptions they raise,
 * using real files, devices and pipes. Most tests work in a folder of their own that is removed
 * afterwards. Failures are run through the same guard that turns exceptions into results for
 * callers, so a test sees both the result code and the message. The exception tests at the end pin
 * how the thread's last error and errno are taken over and preserved.
 */
#include "src/foundation/file.h"

#include "platform/base/lasterror.h"
#include "src/foundation/exception.h"
#include "src/foundation/module_member_guard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lz {
namespace {

namespace fs = std::filesystem;

// The folder is named after the running test, so tests do not meet each other's files. It lies
// under LZ_TEST_PROFILE when that is set, and under /tmp otherwise.
class FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(std::getenv("LZ_TEST_PROFILE") ? std::getenv("LZ_TEST_PROFILE") : "/tmp") /
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

// The caller's result for a failure, and the exception's message.
struct Failure {
    HRESULT result = S_OK;
    std::string message;
};

// Runs the operation inside GuardMember and reports what a caller would get. The inner handler
// notes the message and rethrows, since the guard needs the exception itself to form the result.
// An operation that succeeds leaves S_OK and an empty message.
template <class Operation>
Failure FailureOf(Operation operation)
{
    Failure failure;
    failure.result = GuardMember([&]() -> HRESULT {
        try {
            operation();
        } catch (const FileException& e) {
            failure.message = e.message();
            EXPECT_EQ(e.typeName(), "FileException");
            throw;
        }
        return S_OK;
    });
    return failure;
}

TEST_F(FileTest, WritesAndReadsExactBytes)
{
    const std::string path = PathOf("data.bin");
    // The explicit length 6 keeps the zero byte from ending the text. The line break and the 0xFF
    // byte would show up a stream that translates text.
    const ByteBuffer bytes(std::string_view("a\0b\r\n\xff", 6));
    WriteWholeFile(bytes, path);
    EXPECT_EQ(ReadWholeFile(path), bytes);

    // An existing file is replaced; an empty buffer leaves an empty file.
    WriteWholeFile(ByteBuffer(), path);
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(ReadWholeFile(path).size(), 0u);
}

TEST_F(FileTest, AnsiPathIsOpenedByItsFileSystemName)
{
    // "测试.bin" in the ANSI code page (GBK) is created as its UTF-8 name.
    WriteWholeFile(ByteBuffer(std::string_view("x")), PathOf("\xB2\xE2\xCA\xD4.bin"));
    EXPECT_TRUE(fs::exists(folder_ / fs::path(u8"测试.bin")));
    EXPECT_EQ(ReadWholeFile(PathOf("\xB2\xE2\xCA\xD4.bin")).chars(), "x");
}

TEST_F(FileTest, FailuresGiveMessagesAndTheLastErrorsResult)
{
    const std::string missing = PathOf("missing.bin");
    const std::string inMissingFolder = PathOf("no-folder/out.bin");
    // A FIFO without a writer would block the open and the read for good.
    const std::string fifo = PathOf("pipe");
    // If the regular-file check were lost or came after a blocking open, this case would hang and
    // not fail.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string notRegular = "Failed to open file (not a regular file) ";
    // A missing file and a missing folder share the same reason text but must give different
    // results, 0x80000202 and 0x80000203. The three sources that are not regular files share one
    // result and differ in the reason alone.
    const struct {
        const char* what;
        std::function<void()> operation;
        HRESULT result;
        std::string message;
    } cases[] = {
        {"read missing file", [&] { ReadWholeFile(missing); }, MakeHresult(0x80000202),
         "Failed to open file " + missing + ". Reason: No such file or directory"},
        {"write into missing folder", [&] { WriteWholeFile(ByteBuffer(), inMissingFolder); }, MakeHresult(0x80000203),
         "Failed to open file " + inMissingFolder + ". Reason: No such file or directory"},
        {"read a folder", [&] { ReadWholeFile(folder_.string()); }, MakeHresult(0x80000205),
         notRegular + folder_.string() + ". Reason: Is a directory"},
        {"read a FIFO", [&] { ReadWholeFile(fifo); }, MakeHresult(0x80000205),
         notRegular + fifo + ". Reason: Operation not permitted"},
        {"read a device", [&] { ReadWholeFile("/dev/zero"); }, MakeHresult(0x80000205),
         notRegular + "/dev/zero. Reason: Operation not permitted"},
    };
    for (const auto& c : cases) {
        const Failure failure = FailureOf(c.operation);
        EXPECT_EQ(failure.result, c.result) << c.what;
        EXPECT_EQ(failure.message, c.message) << c.what;
    }
}

// Runs the check where permissions hold: as the user itself, or for the superuser in
// a child process that gave up its privileges. True when the check passed.
bool CheckedWithoutPrivilege(const std::function<bool()>& check)
{
    // Permission bits do not hold back the superuser, so a check for denied access would fail if
    // run directly as root.
    if (geteuid() != 0) return check();
    const pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the privilege
        // to change it. Exit code 2 marks a failure to step down, which the parent counts as a
        // failed check.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        // _exit skips the exit handlers and buffered output inherited from the parent.
        // Expectations that fail in the child are not seen by the parent's test run, so the check
        // must report through its return value.
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a child ended by a signal and a nonzero exit code all yield false, so the
    // check cannot pass without having run.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileTest, AccessDeniedGivesItsNumber)
{
    fs::create_directories(folder_ / "locked");
    // Without the write bit the owner cannot create a file inside. Other users have no bits at
    // all, so the unprivileged child is refused as well. The owner's read bit lets TearDown list
    // the folder when removing it.
    fs::permissions(folder_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const std::string path = PathOf("locked/out.bin");
    EXPECT_TRUE(CheckedWithoutPrivilege([&] {
        const Failure failure = FailureOf([&] { WriteWholeFile(ByteBuffer(), path); });
        return failure.result == MakeHresult(0x80000205) &&
               failure.message == "Failed to open file " + path + ". Reason: Permission denied";
    }));
}

TEST_F(FileTest, FullDiskIsAWriteFailureWhetherSeenAtWriteOrAtClose)
{
    // A small write sits in the stream's buffer until closing; a large one fails at once.
    for (const std::size_t size : {std::size_t{10}, std::size_t{1} << 20}) {
        ByteBuffer bytes;
        bytes.resize(size);
        // /dev/full can be opened, but writes to it fail with ENOSPC, so the error appears after
        // the open has succeeded. It also shows that writing accepts a device, whereas reading
        // refuses one.
        const Failure failure = FailureOf([&] { WriteWholeFile(bytes, "/dev/full"); });
        EXPECT_EQ(failure.result, ResultFromPlatformError(ERROR_DISK_FULL)) << size;
        EXPECT_EQ(failure.message, "Failed to write file /dev/full. Reason: No space left on device") << size;
    }
}

TEST_F(FileTest, FileReportsSizeAndCountsOfItsStream)
{
    const std::string path = PathOf("counted.bin");
    {
        File file(path, "wb+");
        EXPECT_EQ(file.write("abcdef", 6), 6u);
        // Closing flushes the stream's buffer, so the six bytes are in the file before it is
        // opened again for reading.
        file.close();
    }
    File file(path, "rb");
    EXPECT_EQ(file.size(), 6u);
    char buffer[10];
    // Ten bytes are asked for and six exist, so a short count marks the end. Callers have to use
    // failed() to tell the end from an error.
    EXPECT_EQ(file.read(buffer, sizeof buffer), 6u); // the end is no error
    EXPECT_FALSE(file.failed());
    EXPECT_EQ(file.path(), path);
}

TEST(Exception, KeepsTheLastErrorAndRecordsTheStack)
{
    // Recording the stack may itself change the last error, so the constructor must save the value
    // on entry and put it back.
    SetLastError(ERROR_BUSY);
    const Exception plain("what failed");
    EXPECT_EQ(GetLastError(), ERROR_BUSY);
    EXPECT_EQ(plain.lastError(), ERROR_BUSY);
    EXPECT_EQ(plain.typeName(), "Exception");
    EXPECT_STREQ(plain.what(), "what failed");
    EXPECT_FALSE(plain.trace().empty());

    const Exception copy = plain;
    EXPECT_EQ(copy.message(), plain.message());
    EXPECT_EQ(copy.trace(), plain.trace());
}

TEST(Exception, FileExceptionTakesItsLastErrorFromErrno)
{
    // The stale ERROR_BUSY shows that the value comes from errno: ENOSPC must replace it with
    // ERROR_DISK_FULL, both in the thread's last error and in the exception. errno itself has to
    // survive building the message.
    SetLastError(ERROR_BUSY);
    errno = ENOSPC;
    const FileException failure("Failed to write file ", "out.bin");
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(failure.lastError(), ERROR_DISK_FULL);
    EXPECT_EQ(failure.message(), "Failed to write file out.bin. Reason: No space left on device");
    EXPECT_EQ(errno, ENOSPC);
}

} // namespace
} // namespace lz
