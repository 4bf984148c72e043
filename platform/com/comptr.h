// Counted reference to an interface.
#pragma once

#include "platform/com/interfaces.h"

#include <utility>

namespace lz {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference to a borrowed pointer.
    explicit ComPtr(T* object) : object_(object) { if (object_) object_->AddRef(); }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(const ComPtr& other) { ComPtr(other).swap(*this); return *this; }
    ComPtr& operator=(ComPtr&& other) noexcept { ComPtr(std::move(other)).swap(*this); return *this; }
    ~ComPtr() { reset(); }

    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* object) { ComPtr p; p.object_ = object; return p; }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() { if (T* old = std::exchange(object_, nullptr)) old->Release(); }
    T* detach() { return std::exchange(object_, nullptr); }
    void swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }
    // Releases the current reference and hands out the slot for an output parameter.
    T** out() { reset(); return &object_; }
    void** outVoid() { reset(); return reinterpret_cast<void**>(&object_); }

    // Hands a new reference to an output parameter.
    HRESULT copyTo(T** destination) const
    {
        if (!destination) return E_POINTER;
        *destination = object_;
        if (object_) object_->AddRef();
        return S_OK;
    }

    // Asks the object for interface U.
    template <class U>
    HRESULT as(ComPtr<U>& target) const
    {
        if (!object_) return E_POINTER;
        return object_->QueryInterface(IidOf<U>::value, target.outVoid());
    }

private:
    T* object_ = nullptr;
};

} // namespace lz
