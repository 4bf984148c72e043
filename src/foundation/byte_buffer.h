// The owned byte array in which binary data travels between the codecs, the file
// layer and the platform calls.
#pragma once

#include "platform/base/types.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lz {

// Bytes and their 32-bit count; no terminator is kept. Copies are independent.
// A count that does not fit in 32 bits is memory exhausted (std::bad_alloc).
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const void* bytes, std::size_t count) { assign(bytes, count); }
    explicit ByteBuffer(std::string_view text) { assign(text); }
    ByteBuffer(const ByteBuffer& other) { assign(other.data(), other.size()); }
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() = default;

    // n bytes whose contents are undefined.
    void allocate(std::size_t count);
    void assign(const void* bytes, std::size_t count);
    void assign(std::string_view text) { assign(text.data(), text.size()); }
    // Keeps the first min(size, count) bytes; bytes added are zero.
    void resize(std::size_t count);
    void append(const void* bytes, std::size_t count);
    void append(std::string_view text) { append(text.data(), text.size()); }
    void clear();

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Null while nothing was ever allocated.
    BYTE* data() { return block_.get(); }
    const BYTE* data() const { return block_.get(); }
    std::span<const BYTE> bytes() const { return {block_.get(), size_}; }
    // The bytes as characters, without a terminator.
    std::string_view chars() const { return {reinterpret_cast<const char*>(block_.get()), size_}; }
    // The bytes as narrow text: up to the first zero byte.
    std::string narrowText() const;

    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) { return a.chars() == b.chars(); }

private:
    // Room for at least count bytes, keeping the current ones.
    void reserve(std::size_t count);

    struct BlockFree {
        void operator()(BYTE* block) const;
    };

    std::unique_ptr<BYTE, BlockFree> block_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
};

} // namespace lz
