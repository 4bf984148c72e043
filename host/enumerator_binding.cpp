/*
 * Gives scripts an Enumerator over a COM collection, reading one item ahead. The constructor
 * obtains an IEnumVARIANT, stores an EnumeratorState in the host's map and puts its address under
 * a hidden key on the script object. The prototype methods find the state through that key and run
 * under the host's guard, so a failure is thrown only after their C++ locals are gone. The
 * finalizer erases the map entry, which releases the enumerator.
 */
#include "host/enumerator_binding.h"

#include "host/error_text.h"
#include "host/object_binding.h"
#include "host/script_value.h"

namespace lz::host {

namespace {

// Gives null when a method is called on something that carries no state, such as a plain object.
// The value stack is left as it was found.
EnumeratorState* StateOfThis(duk_context* ctx)
{
    duk_push_this(ctx);
    EnumeratorState* state = nullptr;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_literal(ctx, -1, kEnumeratorKey);
        state = static_cast<EnumeratorState*>(duk_get_pointer(ctx, -1));
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return state;
}

// Resets the state to "at end" before asking for an item, so a failed Next leaves no stale item
// behind. An enumerator without items succeeds and stays at its end.
[[nodiscard]] bool Fetch(HostState& host, EnumeratorState& state)
{
    state.current = Variant();
    state.atEnd = true;
    if (!state.items) return true;
    ULONG fetched = 0;
    const HRESULT hr = state.items->Next(1, state.current.out(), &fetched);
    if (FAILED(hr)) return host.Fail(hr);
    // Next answers S_FALSE when it delivers fewer items than asked for, which here means none.
    state.atEnd = hr != S_OK || fetched == 0;
    return true;
}

// The enumerator of a collection, or the object itself when it is one.
[[nodiscard]] bool ItemsOf(HostState& host, WrappedObject& object, ComPtr<IEnumVARIANT>& items)
{
    if (SUCCEEDED(object.identity->QueryInterface(IID_IEnumVARIANT, items.outVoid())) && items) return true;
    if (!object.dispatch) return host.Fail(kObjectNotCollection);
    Variant result;
    CallFailure failure;
    if (FAILED(InvokeMember(object.dispatch.get(), DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, result,
                            failure)))
        return host.Fail(std::move(failure));
    // Both types keep an interface pointer in the same union slot, and IDispatch derives from
    // IUnknown, so punkVal reads either. The reference stays with `result`, and QueryInterface
    // takes its own for `items`.
    IUnknown* unknown = result.type() == VT_UNKNOWN || result.type() == VT_DISPATCH ? result.get()->punkVal : nullptr;
    if (!unknown || FAILED(unknown->QueryInterface(IID_IEnumVARIANT, items.outVoid())) || !items)
        return host.Fail(kObjectNotCollection);
    return true;
}

duk_ret_t FinalizeEnumerator(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    duk_get_prop_literal(ctx, 0, kEnumeratorKey);
    auto* state = static_cast<EnumeratorState*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    if (!state) return 0;
    // Clearing the key first makes a second run of the finalizer return early instead of using a
    // stale pointer.
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, kEnumeratorKey);
    host.enumerators.erase(state);
    return 0;
}

bool Construct(HostState& host)
{
    duk_context* ctx = host.ctx;
    if (!duk_is_constructor_call(ctx)) return host.Fail(kActionNotSupported);
    ComPtr<IEnumVARIANT> items;
    // `new Enumerator()` is accepted and yields an enumerator that is at its end from the start.
    if (!duk_is_undefined(ctx, 0)) {
        WrappedObject* object = WrappedAt(ctx, 0);
        if (!object) return host.Fail(kObjectNotCollection);
        if (!ItemsOf(host, *object, items)) return false;
    }
    auto created = std::make_unique<EnumeratorState>();
    EnumeratorState& state = *created;
    state.items = std::move(items);
    // The map owns the state on the heap, so its address stays valid as a key and in the script
    // object even when the map rehashes.
    host.enumerators.emplace(&state, std::move(created));
    duk_push_this(ctx);
    duk_push_pointer(ctx, &state);
    duk_put_prop_literal(ctx, -2, kEnumeratorKey);
    duk_push_c_function(ctx, FinalizeEnumerator, 2);
    duk_set_finalizer(ctx, -2);
    duk_pop(ctx);
    // Fetching comes last: if it fails, the state already has an owner and a finalizer that will
    // free it.
    return Fetch(host, state);
}

// Wraps a step as an engine function. A step that succeeds must have pushed exactly one value,
// because 1 is returned to the engine as the result count.
template <bool (*Step)(HostState&, EnumeratorState&)>
duk_ret_t Method(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] {
            EnumeratorState* state = StateOfThis(ctx);
            return state ? Step(host, *state) : host.Fail(kActionNotSupported);
        }))
        return ThrowPending(ctx);
    return 1;
}

bool AtEnd(HostState& host, EnumeratorState& state)
{
    duk_push_boolean(host.ctx, state.atEnd);
    return true;
}

bool MoveNext(HostState& host, EnumeratorState& state)
{
    if (!Fetch(host, state)) return false;
    duk_push_undefined(host.ctx);
    return true;
}

// Rewinds and then fetches, since Reset alone would leave the old item current.
bool MoveFirst(HostState& host, EnumeratorState& state)
{
    if (state.items) {
        if (const HRESULT hr = state.items->Reset(); FAILED(hr)) return host.Fail(hr);
    }
    return MoveNext(host, state);
}

bool Item(HostState& host, EnumeratorState& state)
{
    if (state.atEnd) {
        duk_push_undefined(host.ctx);
        return true;
    }
    return PushVariant(host, *state.current.get());
}

duk_ret_t Constructor(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return Construct(host); })) return ThrowPending(ctx);
    return 0;
}

} // namespace

void InstallEnumerator(HostState& host)
{
    duk_context* ctx = host.ctx;
    duk_push_c_function(ctx, Constructor, 1);
    duk_push_object(ctx);
    const duk_function_list_entry methods[] = {
        {"atEnd", Method<AtEnd>, 0},
        {"moveNext", Method<MoveNext>, 0},
        {"moveFirst", Method<MoveFirst>, 0},
        {"item", Method<Item>, 0},
        {nullptr, nullptr, 0},
    };
    duk_put_function_list(ctx, -1, methods);
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, "Enumerator");
}

} // namespace lz::host
