#include "platform/base/file_contents.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lz {
namespace {

namespace fs = std::filesystem;

class FileReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::path(std::getenv("LZ_TEST_PROFILE") ? std::getenv("LZ_TEST_PROFILE") : "/tmp") /
                  ("replacement-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }
    static void Put(const std::string& path, const std::string& text, mode_t mode = 0644)
    {
        std::ofstream(path, std::ios::binary) << text;
        chmod(path.c_str(), mode);
    }
    static std::string Contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static mode_t ModeOf(const std::string& path)
    {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
    }

    fs::path folder_;
};

TEST_F(FileReplacementTest, TheEarlierFileStaysUntilTheWholeNewOneIsCommitted)
{
    const std::string path = PathOf("out.bin");
    Put(path, "earlier");
    const std::string big(300000, 'n'); // past the buffer, so some of it is on disk before the commit
    {
        FileReplacement file;
        ASSERT_EQ(file.Open(path, FileReaders::Everyone), 0);
        ASSERT_EQ(file.Write(big.data(), big.size()), 0);
        EXPECT_EQ(Contents(path), "earlier");
        EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"}); // the new file has no name yet
    } // destroyed uncommitted
    EXPECT_EQ(Contents(path), "earlier");
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});

    FileReplacement file;
    ASSERT_EQ(file.Open(path, FileReaders::Everyone), 0);
    ASSERT_EQ(file.Write("new ", 4), 0);
    ASSERT_EQ(file.Write(big.data(), big.size()), 0);
    file.Abandon();
    EXPECT_EQ(Contents(path), "earlier");

    ASSERT_EQ(file.Open(path, FileReaders::Everyone), 0);
    ASSERT_EQ(file.Write("new ", 4), 0);
    ASSERT_EQ(file.Write(big.data(), big.size()), 0);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(Contents(path), "new " + big);
    EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(FileReplacementTest, ModesFollowTheReadersNotTheUmaskAndAreNeverWidened)
{
    const struct {
        FileReaders readers;
        mode_t umask;
        mode_t existing; // 0: no earlier file
        mode_t expected;
    } cases[] = {
        {FileReaders::Owner, 000, 0, 0600},          {FileReaders::Owner, 022, 0, 0600},
        {FileReaders::Owner, 077, 0, 0600},          {FileReaders::Owner, 0277, 0, 0600},
        {FileReaders::Owner, 022, 0644, 0600},       {FileReaders::Owner, 000, 0666, 0600},
        {FileReaders::Owner, 022, 0400, 0400},       {FileReaders::OwnerWrites, 000, 0, 0644},
        {FileReaders::OwnerWrites, 022, 0666, 0644}, {FileReaders::OwnerWrites, 022, 0640, 0640},
        {FileReaders::Everyone, 000, 0, 0666},       {FileReaders::Everyone, 022, 0, 0644},
        {FileReaders::Everyone, 022, 0600, 0600},    {FileReaders::Everyone, 022, 0664, 0664},
    };
    for (const auto& c : cases) {
        const std::string path = PathOf("moded");
        fs::remove(path);
        if (c.existing) Put(path, "x", c.existing);
        const mode_t saved = umask(c.umask);
        FileReplacement file;
        const int opened = file.Open(path, c.readers);
        umask(saved);
        ASSERT_EQ(opened, 0);
        ASSERT_EQ(file.Write("y", 1), 0);
        ASSERT_EQ(file.Commit(), 0);
        EXPECT_EQ(ModeOf(path), c.expected) << "readers " << static_cast<int>(c.readers) << ", umask 0" << std::oct
                                            << c.umask << ", existing 0" << c.existing;
    }
}

TEST_F(FileReplacementTest, FailuresGiveTheSystemsNumberAndLeaveNothing)
{
    const std::string earlier = PathOf("earlier.bin");
    Put(earlier, "kept");
    FileReplacement file;
    EXPECT_EQ(file.Open("", FileReaders::Everyone), ENOENT);
    EXPECT_EQ(file.Open(folder_.string(), FileReaders::Everyone), EISDIR);
    EXPECT_EQ(file.Open(PathOf("missing/out.bin"), FileReaders::Everyone), ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write("x", 1), EBADF);
    EXPECT_EQ(file.Commit(), EBADF);

    // A file size limit stands in for a full disk: the write that passes it fails,
    // and the earlier file is what it was.
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        FileReplacement big;
        if (big.Open(earlier, FileReaders::Everyone) != 0) _exit(10);
        const std::string bytes(1 << 20, 'b');
        const int written = big.Write(bytes.data(), bytes.size());
        _exit(written == EFBIG && !big.IsOpen() ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Contents(earlier), "kept");
    EXPECT_EQ(Names(), std::vector<std::string>{"earlier.bin"});
}

TEST_F(FileReplacementTest, ALinkKeepsPointingAtTheReplacedFileAndDevicesAreWrittenInto)
{
    const std::string target = PathOf("target.txt");
    const std::string link = PathOf("link.txt");
    Put(target, "old", 0640);
    fs::create_symlink(target, link);
    FileReplacement file;
    ASSERT_EQ(file.Open(link, FileReaders::Everyone), 0);
    EXPECT_EQ(file.Destination(), fs::canonical(target).string());
    ASSERT_EQ(file.Write("new", 3), 0);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(ModeOf(target), 0640u);

    // Nothing to replace: the bytes go where the device takes them, and its errors are the call's.
    ASSERT_EQ(file.Open("/dev/null", FileReaders::Owner), 0);
    ASSERT_EQ(file.Write("gone", 4), 0);
    EXPECT_EQ(file.Commit(), 0);
    ASSERT_EQ(file.Open("/dev/full", FileReaders::Everyone), 0);
    ASSERT_EQ(file.Write("x", 1), 0);
    EXPECT_EQ(file.Commit(), ENOSPC);
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
    // A pipe nobody reads fails at once instead of hanging the call.
    const std::string pipe = PathOf("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(file.Open(pipe, FileReaders::Everyone), ENXIO);
}

} // namespace
} // namespace lz
