// Object helpers: IUnknown from a table of answered interfaces (with aggregation
// and the module's count of live objects), and the shared IObjectSafety and
// ISupportErrorInfo.
//
// A class lists its interfaces once and never writes IUnknown itself:
//
//   class CertFilter : public lz::Implements<ICertFilter>, public lz::CountedIn<ModuleLockCount> {
//   public:
//       static std::span<const lz::InterfaceEntry<CertFilter>> Interfaces();
//       ...
//   };
//   std::span<const lz::InterfaceEntry<CertFilter>> CertFilter::Interfaces()
//   {
//       static constexpr lz::InterfaceEntry<CertFilter> table[] = {
//           lz::Answer<CertFilter, ICertFilter>(),
//           lz::Answer<CertFilter, IDispatch>(),
//       };
//       return table;
//   }
//
// and is created only through MakeObject, CreateObject or CreateInstance, which
// wrap it in the final class that counts its references. An object that lives as
// long as its module (a class object) is a static ModuleObject instead.
#pragma once

#include "platform/com/comptr.h"
#include "platform/base/member_guard.h"
#include "platform/com/interfaces.h"

#include <atomic>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

namespace lz {

// One interface an object answers: its identifier and the object's pointer for it.
template <class T>
struct InterfaceEntry {
    const IID* iid;
    void* (*cast)(T* object);
};

// The entry for interface I of class T; I must be an unambiguous base of T.
template <class T, class I>
constexpr InterfaceEntry<T> Answer()
{
    return {&IidOf<I>::value, [](T* object) -> void* { return static_cast<I*>(object); }};
}

// Base of a class that implements Interfaces...: one pure IUnknown over all of
// them, so that T* has unambiguous AddRef and Release (ComPtr<T> works) and the
// final wrapper below overrides them for every interface at once.
template <class... Interfaces>
class Implements : public Interfaces... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override = 0;
    ULONG STDMETHODCALLTYPE AddRef() override = 0;
    ULONG STDMETHODCALLTYPE Release() override = 0;

protected:
    Implements() = default;
    ~Implements() = default;
};

// A class derived from CountedIn<Count> adds one to Count for each live object of
// it; a module passes the counter that decides whether it may be unloaded.
template <std::atomic<LONG>& Count>
struct CountedIn {
    static std::atomic<LONG>& ObjectCount() { return Count; }
};

// A class whose objects are used from more than one thread derives from this, so that
// their count of references is atomic.
struct SharedBetweenThreads {};

namespace detail {
template <class T>
using ReferenceCount = std::conditional_t<std::is_base_of_v<SharedBetweenThreads, T>, std::atomic<ULONG>, ULONG>;

template <class T>
void ObjectCreated()
{
    if constexpr (requires { T::ObjectCount(); }) T::ObjectCount().fetch_add(1);
}
template <class T>
void ObjectDestroyed()
{
    if constexpr (requires { T::ObjectCount(); }) T::ObjectCount().fetch_sub(1);
}
} // namespace detail

// T's pointer for iid, or null. IUnknown is answered by the first entry. A class
// that declares `static constexpr IID kObjectIid` is also found by ObjectCast.
template <class T>
void* FindInterface(T* object, REFIID iid)
{
    const std::span<const InterfaceEntry<T>> table = T::Interfaces();
    if (iid == IID_IUnknown) return table.front().cast(object);
    if constexpr (requires { T::kObjectIid; }) {
        if (iid == T::kObjectIid) return object;
    }
    for (const InterfaceEntry<T>& entry : table)
        if (*entry.iid == iid) return entry.cast(object);
    return nullptr;
}

// A standalone object: counts its own references (plainly, since objects live in one
// apartment, unless T is SharedBetweenThreads) and deletes itself at zero.
template <class T>
class StandaloneObject final : public T {
public:
    template <class... Args>
    explicit StandaloneObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
        detail::ObjectCreated<T>();
    }
    ~StandaloneObject() { detail::ObjectDestroyed<T>(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = FindInterface<T>(this, iid);
        if (!*result) return E_NOINTERFACE;
        ++references_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    detail::ReferenceCount<T> references_{0};
};

// An object that lives as long as its module, a static such as a class object:
// never deleted by a Release, usable from any thread. Every reference it hands out
// keeps the module loaded, as one count on Count.
template <class T, std::atomic<LONG>& Count>
class ModuleObject final : public T {
public:
    template <class... Args>
    explicit ModuleObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = FindInterface<T>(this, iid);
        if (!*result) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        Count.fetch_add(1);
        return references_.fetch_add(1) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = references_.fetch_sub(1) - 1;
        Count.fetch_sub(1);
        return left;
    }

private:
    std::atomic<ULONG> references_{0};
};

// The part of an aggregated object that its interfaces show: IUnknown of every
// interface goes to the outer object, which holds the inner unknown.
template <class T>
class ContainedObject final : public T {
public:
    template <class... Args>
    explicit ContainedObject(IUnknown* outer, Args&&... args) : T(std::forward<Args>(args)...), outer_(outer)
    {
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        return outer_->QueryInterface(iid, result);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return outer_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return outer_->Release(); }

private:
    IUnknown* outer_; // not counted: the outer object owns this one
};

// The inner, non-delegating unknown of an aggregated object.
template <class T>
class AggregatedObject final : public IUnknown {
public:
    template <class... Args>
    explicit AggregatedObject(IUnknown* outer, Args&&... args) : contained_(outer, std::forward<Args>(args)...)
    {
        detail::ObjectCreated<T>();
    }
    ~AggregatedObject() { detail::ObjectDestroyed<T>(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** result) override
    {
        if (!result) return E_POINTER;
        *result = nullptr;
        if (iid == IID_IUnknown) {
            *result = static_cast<IUnknown*>(this);
            ++references_;
            return S_OK;
        }
        void* found = FindInterface<T>(&contained_, iid);
        if (!found) return E_NOINTERFACE;
        *result = found;
        contained_.AddRef(); // an interface handed out counts on the outer object
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

private:
    ContainedObject<T> contained_;
    detail::ReferenceCount<T> references_{0};
};

// Creates a standalone object of class T; `object` holds its only reference.
template <class T, class... Args>
[[nodiscard]] HRESULT MakeObject(ComPtr<T>& object, Args&&... args) noexcept
{
    object.reset();
    return lz::GuardHresult([&]() -> HRESULT {
        auto created = std::make_unique<StandaloneObject<T>>(std::forward<Args>(args)...);
        object = ComPtr<T>(created.release());
        return S_OK;
    }, E_FAIL);
}

// Creates a standalone object and hands out its interface iid; when the object
// does not answer it, the object is destroyed again and the failure returned.
template <class T, class... Args>
[[nodiscard]] HRESULT CreateObject(REFIID iid, void** result, Args&&... args) noexcept
{
    if (!result) return E_POINTER;
    *result = nullptr;
    ComPtr<T> object;
    if (const HRESULT hr = MakeObject<T>(object, std::forward<Args>(args)...); FAILED(hr)) return hr;
    return object->QueryInterface(iid, result);
}

// Creates an object aggregated by `outer`; `inner` receives its non-delegating unknown.
template <class T, class... Args>
[[nodiscard]] HRESULT MakeAggregatedObject(IUnknown* outer, ComPtr<IUnknown>& inner, Args&&... args) noexcept
{
    inner.reset();
    if (!outer) return E_POINTER;
    return lz::GuardHresult([&]() -> HRESULT {
        auto created = std::make_unique<AggregatedObject<T>>(outer, std::forward<Args>(args)...);
        inner = ComPtr<IUnknown>(created.release());
        return S_OK;
    }, E_FAIL);
}

// The class object's creation rule: with an outer object only IUnknown may be
// asked for (the outer object's inner unknown); otherwise any interface of T.
template <class T>
[[nodiscard]] HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) noexcept
{
    if (!result) return E_POINTER;
    *result = nullptr;
    if (!outer) return CreateObject<T>(iid, result);
    if (iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    ComPtr<IUnknown> inner;
    if (const HRESULT hr = MakeAggregatedObject<T>(outer, inner); FAILED(hr)) return hr;
    *result = inner.detach();
    return S_OK;
}

// The object of class T behind any of its interfaces, or null when `unknown` is
// not one (T declares `static constexpr IID kObjectIid`, known only to the module).
template <class T>
ComPtr<T> ObjectCast(IUnknown* unknown)
{
    if (!unknown) return {};
    void* found = nullptr;
    if (FAILED(unknown->QueryInterface(T::kObjectIid, &found)) || !found) return {};
    return ComPtr<T>::Attach(static_cast<T*>(found));
}

// IObjectSafety with the options of the object, whatever interface a request names.
class ObjectSafety : public IObjectSafety {
public:
    static constexpr DWORD kSupported = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

    HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override
    {
        if (!supported || !enabled) return E_POINTER;
        if (const HRESULT hr = Answers(iid); FAILED(hr)) {
            *supported = 0;
            *enabled = 0;
            return hr;
        }
        *supported = kSupported;
        *enabled = options_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override
    {
        if (const HRESULT hr = Answers(iid); FAILED(hr)) return hr;
        if (mask & ~kSupported) return E_FAIL;
        options_ = (options_ & ~mask) | (enabled & mask);
        SafetyOptionsChanged(options_);
        return S_OK;
    }

    DWORD SafetyOptions() const { return options_; }

protected:
    ObjectSafety() = default;
    ~ObjectSafety() = default;
    // Called after every successful set with the resulting options.
    virtual void SafetyOptionsChanged(DWORD options) {}

private:
    [[nodiscard]] HRESULT Answers(REFIID iid)
    {
        ComPtr<IUnknown> probe;
        return QueryInterface(iid, probe.outVoid());
    }

    DWORD options_ = 0;
};

// ISupportErrorInfo for an object whose records concern one interface, I.
template <class I>
class SupportErrorInfoOf : public ISupportErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override
    {
        return iid == IidOf<I>::value ? S_OK : S_FALSE;
    }

protected:
    SupportErrorInfoOf() = default;
    ~SupportErrorInfoOf() = default;
};

} // namespace lz
