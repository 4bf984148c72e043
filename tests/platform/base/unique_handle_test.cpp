#include "platform/base/file_descriptor.h"
#include "platform/base/unique_handle.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace {

int released = 0;
int lastReleased = 0;

// A release that fails, as a close on the way out of a failed call may.
void Release(int handle)
{
    ++released;
    lastReleased = handle;
    SetLastError(ERROR_INVALID_HANDLE);
}

using Owned = lz::UniqueHandle<lz::HandleTraits<int, Release>>;

TEST(UniqueHandle, ReleasesOnceAndKeepsTheLastError)
{
    released = 0;
    {
        Owned first(7);
        Owned second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 7);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(released, 1);
    EXPECT_EQ(lastReleased, 7);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the failure's error survives the release";

    Owned held(3);
    *held.put() = 4; // put releases what was held before handing out the slot
    EXPECT_EQ(lastReleased, 3);
    EXPECT_EQ(held.release(), 4);
    EXPECT_EQ(released, 2);
}

TEST(UniqueHandle, FileDescriptorClosesAndTreatsMinusOneAsEmpty)
{
    EXPECT_FALSE(lz::FileDescriptor());
    EXPECT_FALSE(lz::FileDescriptor(-1));
    int number = -1;
    {
        lz::FileDescriptor file(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        number = file.get();
    }
    EXPECT_EQ(fcntl(number, F_GETFD), -1) << "closed at the end of the scope";
}

} // namespace
