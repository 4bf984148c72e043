#include "src/foundation/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace lz {
namespace {

// Limit: a buffer's count is 32-bit, so no text, message or file the module handles
// is larger than 4 GiB - 1 bytes; past it, and wherever memory runs out first, the
// member ends with E_OUTOFMEMORY.
constexpr std::size_t kMaximumCount = std::numeric_limits<std::uint32_t>::max();

std::uint32_t CheckedCount(std::size_t count)
{
    if (count > kMaximumCount) throw std::bad_alloc();
    return static_cast<std::uint32_t>(count);
}

// Large blocks (whole files, decoded messages) ask for huge pages, which spares
// the thousands of page faults of their first touch.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeBlock = 4 * kHugePage;

BYTE* AllocateBlock(std::size_t count)
{
    void* block = nullptr;
    if (count >= kLargeBlock) {
        const std::size_t rounded = (count + kHugePage - 1) / kHugePage * kHugePage;
        block = std::aligned_alloc(kHugePage, rounded);
        if (block) ::madvise(block, rounded, MADV_HUGEPAGE);
    } else {
        block = std::malloc(count);
    }
    if (!block) throw std::bad_alloc();
    return static_cast<BYTE*>(block);
}

} // namespace

void ByteBuffer::BlockFree::operator()(BYTE* block) const
{
    std::free(block);
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other)
{
    if (this != &other) assign(other.data(), other.size());
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    block_ = std::move(other.block_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void ByteBuffer::allocate(std::size_t count)
{
    const std::uint32_t checked = CheckedCount(count);
    if (checked > capacity_) {
        block_ = decltype(block_)(AllocateBlock(checked));
        capacity_ = checked;
    }
    size_ = checked;
}

void ByteBuffer::assign(const void* bytes, std::size_t count)
{
    const std::uint32_t checked = CheckedCount(count);
    if (checked > capacity_) {
        // The source may lie in the old block: copy before it goes.
        auto block = decltype(block_)(AllocateBlock(checked));
        std::memcpy(block.get(), bytes, checked);
        block_ = std::move(block);
        capacity_ = checked;
    } else if (checked > 0) {
        std::memmove(block_.get(), bytes, checked);
    }
    size_ = checked;
}

void ByteBuffer::reserve(std::size_t count)
{
    const std::uint32_t checked = CheckedCount(count);
    if (checked <= capacity_) return;
    const std::size_t grown = std::min<std::size_t>(std::max<std::size_t>(checked, std::size_t{capacity_} * 2),
                                                    kMaximumCount);
    auto block = decltype(block_)(AllocateBlock(grown));
    if (size_ > 0) std::memcpy(block.get(), block_.get(), size_);
    block_ = std::move(block);
    capacity_ = static_cast<std::uint32_t>(grown);
}

void ByteBuffer::resize(std::size_t count)
{
    const std::uint32_t checked = CheckedCount(count);
    if (checked > size_) {
        reserve(checked);
        std::memset(block_.get() + size_, 0, checked - size_);
    }
    size_ = checked;
}

void ByteBuffer::append(const void* bytes, std::size_t count)
{
    if (count == 0) return;
    const std::size_t total = std::size_t{size_} + count;
    const BYTE* source = static_cast<const BYTE*>(bytes);
    const BYTE* oldBlock = block_.get();
    // Appending a part of this buffer to itself: find the part again after growing.
    const bool inside = oldBlock && source >= oldBlock && source < oldBlock + size_;
    const std::size_t offset = inside ? static_cast<std::size_t>(source - oldBlock) : 0;
    reserve(total);
    if (inside) source = block_.get() + offset;
    std::memmove(block_.get() + size_, source, count);
    size_ = static_cast<std::uint32_t>(total);
}

void ByteBuffer::clear()
{
    block_.reset();
    size_ = 0;
    capacity_ = 0;
}

std::string ByteBuffer::narrowText() const
{
    const std::string_view all = chars();
    return std::string(all.substr(0, all.find('\0')));
}

} // namespace lz
