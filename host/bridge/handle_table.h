// The objects one connection holds, by the numbers the page knows them by. Numbers
// are never reused within a connection, so a stale number cannot reach a newer object.
#pragma once

#include "platform/com/comptr.h"
#include "platform/com/interfaces.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace lz::bridge {

inline constexpr std::size_t kMaxHandles = 4096;

class HandleTable {
public:
    // The object's number (an object already held keeps its number); 0 when the
    // table is full.
    std::uint32_t Add(IDispatch* object);
    // Null for a number this connection does not hold.
    IDispatch* Find(std::uint32_t handle) const;
    bool Release(std::uint32_t handle);
    std::size_t size() const { return objects_.size(); }
    void Clear() { objects_.clear(); numbers_.clear(); }

private:
    std::unordered_map<std::uint32_t, ComPtr<IDispatch>> objects_;
    std::unordered_map<IUnknown*, std::uint32_t> numbers_; // by identity, so one object has one number
    std::uint32_t next_ = 1;
};

} // namespace lz::bridge
