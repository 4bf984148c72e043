/*
 * Gives COM objects numbers and finds them again, changing objects_ (by number) and numbers_ (by
 * identity) together, so that adding an object twice yields one number and releasing it drops both
 * entries.
 */
#include "host/bridge/handle_table.h"

namespace lz::bridge {
namespace {

// An object's identity is its IUnknown.
ComPtr<IUnknown> Identity(IDispatch* object)
{
    ComPtr<IUnknown> identity;
    if (object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.out())) != S_OK) return {};
    return identity;
}

} // namespace

std::uint32_t HandleTable::Add(IDispatch* object)
{
    if (!object) return 0;
    const ComPtr<IUnknown> identity = Identity(object);
    if (identity) {
        if (const auto known = numbers_.find(identity.get()); known != numbers_.end()) return known->second;
    }
    // next_ reaches 0 only by wrapping after 4294967295; from then on each new object gets 0,
    // since counting on would hand out old numbers again.
    if (objects_.size() >= kMaxHandles || next_ == 0) return 0;
    const std::uint32_t handle = next_++;
    objects_.emplace(handle, ComPtr<IDispatch>(object));
    if (identity) numbers_.emplace(identity.get(), handle);
    return handle;
}

IDispatch* HandleTable::Find(std::uint32_t handle) const
{
    const auto found = objects_.find(handle);
    return found == objects_.end() ? nullptr : found->second.get();
}

bool HandleTable::Release(std::uint32_t handle)
{
    const auto found = objects_.find(handle);
    if (found == objects_.end()) return false;
    // The identity comes from the held object, so this must run before the erase below gives it
    // up.
    if (const ComPtr<IUnknown> identity = Identity(found->second.get())) numbers_.erase(identity.get());
    objects_.erase(found);
    return true;
}

} // namespace lz::bridge
