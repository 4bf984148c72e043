/*
 * Exercises a byte buffer that owns its bytes: copying, resizing, appending and failing on sizes
 * it cannot hold. Its count is limited to 32 bits, and zero bytes are ordinary content except to
 * narrowText.
 */
#include "src/foundation/byte_buffer.h"

#include <gtest/gtest.h>

#include <new>

namespace lz {
namespace {

TEST(ByteBuffer, NewBufferIsEmptyAndCopiesAreIndependent)
{
    ByteBuffer empty;
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.bytes().empty());

    ByteBuffer original(std::string_view("abc", 3));
    ByteBuffer copy = original;
    copy.data()[0] = 'X';
    original.append("d");
    EXPECT_EQ(original.chars(), "abcd");
    EXPECT_EQ(copy.chars(), "Xbc");

    copy = original;
    original.clear();
    EXPECT_EQ(copy.chars(), "abcd");
    EXPECT_TRUE(original.empty());
}

TEST(ByteBuffer, ResizeKeepsThePrefixAndAppendGrows)
{
    ByteBuffer buffer(std::string_view("hello"));
    buffer.resize(2);
    EXPECT_EQ(buffer.chars(), "he");
    buffer.resize(4);
    // Growing again must bring zero bytes, not the old "ll" left from "hello".
    EXPECT_EQ(buffer.chars(), std::string_view("he\0\0", 4));

    ByteBuffer grown;
    for (int i = 0; i < 1000; ++i) grown.append("xy");
    EXPECT_EQ(grown.size(), 2000u);
    EXPECT_EQ(grown.chars().substr(1996), "xyxy");
}

TEST(ByteBuffer, AppendAndAssignFromItsOwnBytes)
{
    ByteBuffer buffer(std::string_view("abc"));
    // The source moves when the block grows; the bytes must still be the old ones.
    for (int i = 0; i < 5; ++i) buffer.append(buffer.data(), buffer.size());
    // Each append doubles the buffer, so five turn 3 bytes into 96.
    EXPECT_EQ(buffer.size(), 3u * 32);
    EXPECT_EQ(buffer.chars().substr(0, 9), "abcabcabc");

    // The source lies inside the buffer being overwritten, so the ranges overlap.
    buffer.assign(buffer.data() + 1, 2);
    EXPECT_EQ(buffer.chars(), "bc");
}

TEST(ByteBuffer, NarrowTextEndsAtTheFirstZeroAndNoTerminatorIsKept)
{
    const ByteBuffer buffer(std::string_view("ab\0cd", 5));
    EXPECT_EQ(buffer.size(), 5u);
    EXPECT_EQ(buffer.narrowText(), "ab");
}

TEST(ByteBuffer, CountBeyondThirtyTwoBitsIsMemoryExhausted)
{
    ByteBuffer buffer;
    // 2^32 is one more than the largest count 32 bits can hold.
    EXPECT_THROW(buffer.allocate(std::size_t{1} << 32), std::bad_alloc);
    EXPECT_THROW(buffer.resize(std::size_t{1} << 33), std::bad_alloc);
    EXPECT_TRUE(buffer.empty());
}

} // namespace
} // namespace lz
