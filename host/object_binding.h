// Component objects in the script: `obj.Name`, `obj.Name = v`, `obj.Method(a, b)`,
// `obj.Name(i)` and `obj(i)` (the default member), all late-bound through IDispatch.
#pragma once

#include "host/host_state.h"

namespace lz::host {

// Keeps the proxy handler in the stash.
void InstallObjectBinding(HostState& host);

// Pushes the script's object for `object`: while the script holds it, the same
// object comes back for the same component object. A null object pushes null.
[[nodiscard]] bool PushObject(HostState& host, IUnknown* object);

// The component object behind the value at `index`, or null when it is not one.
WrappedObject* WrappedAt(duk_context* ctx, duk_idx_t index);

// Calls a member and pushes its result.
[[nodiscard]] bool CallMember(HostState& host, WrappedObject& object, DISPID member, WORD flags,
                              std::span<Variant> arguments);

} // namespace lz::host
