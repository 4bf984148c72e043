/*
 * Presents component objects to scripts as engine proxies. Each object gets one hidden target
 * function holding a pointer to its WrappedObject, and the proxy's traps turn reads, writes, `in`
 * tests and calls into name lookups and IDispatch calls. A read yields either a value or a cached
 * function that makes the call later; results that are objects can come back through PushObject,
 * which hands out the existing proxy for a known identity. The handler must be installed before
 * the first object is pushed. Helpers report failure by returning false with the error recorded in
 * the host state, and the thin engine functions around them throw it.
 */
#include "host/object_binding.h"

#include "host/error_text.h"
#include "host/engine_text.h"
#include "host/script_value.h"

#include <memory>

namespace lz::host {

namespace {

// A script call looks the same for a method and for a property get with parameters, so both flags
// are passed and the object takes whichever fits.
constexpr WORD kCallFlags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

// The proxy's target: never called itself, the apply trap answers calls.
duk_ret_t TargetStub(duk_context*) { return 0; }

// The index may hold the target or its proxy: the engine does not send hidden keys to the traps
// but looks them up on the target. A value without the key gives null.
WrappedObject* ObjectOfTarget(duk_context* ctx, duk_idx_t target)
{
    duk_get_prop_literal(ctx, target, kObjectKey);
    auto* object = static_cast<WrappedObject*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    return object;
}

duk_ret_t FinalizeObject(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    WrappedObject* object = ObjectOfTarget(ctx, 0);
    if (!object) return 0;
    // The pointer is cleared before the entry is erased, because erasing destroys the
    // WrappedObject. A later run of the finalizer, or a member function that still holds this
    // target, then finds null and not a dangling pointer.
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_literal(ctx, 0, kObjectKey);
    host.objects.erase(object->identity.get());
    return 0;
}

// The flag is set before the lookup, so an object without type information is asked once and keeps
// its null table. The object must have a dispatch interface; Resolve checks that first.
MemberTable* MembersOf(HostState& host, WrappedObject& object)
{
    if (!object.membersLooked) {
        object.membersLooked = true;
        object.members = host.memberTables.ForObject(object.dispatch.get());
    }
    return object.members.get();
}

// The property key at `index` as the engine holds it.
std::string_view KeyAt(duk_context* ctx, duk_idx_t index)
{
    // A value that is no string gives length 0 and so an empty view. The view borrows the engine's
    // bytes, so the key has to stay on the stack while it is used.
    duk_size_t length = 0;
    const char* key = duk_get_lstring(ctx, index, &length);
    return {key ? key : "", length};
}

// Asks the shared table first and the object only for a new name; failed lookups are not
// remembered. A false return leaves a failure recorded, which a caller that carries on regardless
// has to clear.
[[nodiscard]] bool Resolve(HostState& host, WrappedObject& object, std::string_view name, DISPID& id)
{
    if (!object.dispatch) return host.Fail(E_NOINTERFACE);
    MemberTable* members = MembersOf(host, object);
    if (members) {
        if (const auto known = members->KnownId(name)) {
            id = *known;
            return true;
        }
    }
    if (const HRESULT hr = MemberId(object.dispatch.get(), EngineToUtf16(name), id); FAILED(hr)) return host.Fail(hr);
    if (members) members->RememberId(name, id);
    return true;
}

// Pushes the function for `member` of the object whose target is at `target`,
// made once per object and member so that `obj.Method === obj.Method`. The
// functions of the default value are kept under their own names.
void PushMemberFunction(duk_context* ctx, duk_idx_t target, DISPID member, duk_c_function call,
                        const char* slotName = nullptr)
{
    // The pushes below would shift a relative index such as -1, so it is made absolute first.
    target = duk_normalize_index(ctx, target);
    if (!duk_get_prop_literal(ctx, target, kMembersKey)) {
        duk_pop(ctx);
        // A bare object has no prototype, so looking up the slot "toString" cannot find an
        // inherited function in place of a member function.
        duk_push_bare_object(ctx);
        duk_dup_top(ctx);
        duk_put_prop_literal(ctx, target, kMembersKey);
    }
    const duk_idx_t members = duk_get_top_index(ctx);
    // Member 0, the default value, can thus fill three slots: "0" for the plain call, "toString"
    // and "valueOf". Each needs a different native function.
    auto pushSlot = [&] {
        if (slotName)
            duk_push_string(ctx, slotName);
        else
            duk_push_int(ctx, member);
    };
    pushSlot();
    if (duk_get_prop(ctx, members)) {
        duk_remove(ctx, members);
        return;
    }
    duk_pop(ctx);
    duk_push_c_function(ctx, call, DUK_VARARGS);
    duk_dup(ctx, target);
    // The function keeps the target alive, so `var f = obj.Method` still works after the script
    // has dropped `obj`.
    duk_put_prop_literal(ctx, -2, kTargetKey);
    duk_push_int(ctx, member);
    duk_put_prop_literal(ctx, -2, kMemberIdKey);
    pushSlot();
    duk_dup(ctx, -2);
    duk_put_prop(ctx, members);
    duk_remove(ctx, members);
}

[[nodiscard]] bool ArgumentsFromStack(HostState& host, duk_idx_t first, duk_idx_t count,
                                      std::vector<Variant>& arguments)
{
    arguments.resize(static_cast<std::size_t>(count));
    for (duk_idx_t i = 0; i < count; ++i)
        if (!ToVariant(host, first + i, arguments[static_cast<std::size_t>(i)])) return false;
    return true;
}

// --- member functions: obj.Method(a, b), obj.Name(i) ---

bool CallFromMemberFunction(HostState& host)
{
    duk_context* ctx = host.ctx;
    // The count is taken before anything is pushed, while the stack holds just the script's
    // arguments.
    const duk_idx_t count = duk_get_top(ctx);
    std::vector<Variant> arguments;
    if (!ArgumentsFromStack(host, 0, count, arguments)) return false;
    duk_push_current_function(ctx);
    duk_get_prop_literal(ctx, -1, kMemberIdKey);
    const DISPID member = duk_get_int(ctx, -1);
    // The object comes from the function's own hidden key and not from `this`, so a detached
    // member function still reaches the right object.
    duk_get_prop_literal(ctx, -2, kTargetKey);
    WrappedObject* object = duk_is_object(ctx, -1) ? ObjectOfTarget(ctx, -1) : nullptr;
    duk_pop_3(ctx);
    if (!object) return host.Fail(E_UNEXPECTED);
    return CallMember(host, *object, member, kCallFlags, arguments);
}

duk_ret_t MemberFunction(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    // Once the script has quit, each further member call throws again, so a script that catches
    // the quitting error gets no more work out of its objects.
    if (host.quitting || !host.Guard([&] { return CallFromMemberFunction(host); })) return ThrowPending(ctx);
    return 1;
}

// --- the default value, for objects turned into text or numbers ---

bool DefaultValue(HostState& host)
{
    duk_context* ctx = host.ctx;
    duk_push_current_function(ctx);
    duk_get_prop_literal(ctx, -1, kTargetKey);
    WrappedObject* object = duk_is_object(ctx, -1) ? ObjectOfTarget(ctx, -1) : nullptr;
    duk_pop_2(ctx);
    if (!object) return host.Fail(E_UNEXPECTED);
    if (!object->dispatch) return host.Fail(E_NOINTERFACE);
    return CallMember(host, *object, DISPID_VALUE, DISPATCH_PROPERTYGET, {});
}

duk_ret_t ValueOfFunction(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return DefaultValue(host); })) return ThrowPending(ctx);
    return 1;
}

duk_ret_t ToStringFunction(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return DefaultValue(host); })) return ThrowPending(ctx);
    // Turning the value into text can run further conversions and throw, so it waits until the
    // guarded helper has returned and its locals are gone.
    duk_to_string(ctx, -1);
    return 1;
}

// --- proxy traps ---

bool GetMember(HostState& host)
{
    duk_context* ctx = host.ctx; // [target key receiver]
    // Symbols name no member of a component object. They read as undefined without asking the
    // object, and no error is raised.
    if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
        duk_push_undefined(ctx);
        return true;
    }
    WrappedObject* object = ObjectOfTarget(ctx, 0);
    if (!object) return host.Fail(E_UNEXPECTED);
    const std::string_view name = KeyAt(ctx, 1);
    DISPID member = DISPID_UNKNOWN;
    // The object is asked first, so a member of its own called toString or valueOf wins over the
    // fallback below.
    if (!Resolve(host, *object, name, member)) {
        // Text and number conversions reach for these; they mean the default value.
        if (name == "toString" || name == "valueOf") {
            // The failed lookup is answered by the fallback, so its recorded failure must not
            // linger.
            host.pending = {};
            const bool text = name == "toString";
            PushMemberFunction(ctx, 0, DISPID_VALUE, text ? ToStringFunction : ValueOfFunction,
                               text ? "toString" : "valueOf");
            return true;
        }
        return false;
    }
    const MemberTable* members = MembersOf(host, *object);
    const MemberKind kind = members ? members->KindOf(member) : MemberKind::Unknown;
    if (kind == MemberKind::Function) {
        PushMemberFunction(ctx, 0, member, MemberFunction);
        return true;
    }
    Variant result;
    CallFailure failure;
    // For a member of unknown kind this get is also a probe: an `Item` that needs an index fails
    // with one of the codes below and becomes a function, and `Item(1)` then makes the real call.
    // A described value with the same code is reported as an error.
    const HRESULT hr = InvokeMember(object->dispatch.get(), member, DISPATCH_PROPERTYGET, {}, result, failure);
    if (FAILED(hr)) {
        // Without a description, a get that wants arguments is a member to call.
        if (kind == MemberKind::Unknown &&
            (hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT || hr == DISP_E_PARAMNOTOPTIONAL)) {
            PushMemberFunction(ctx, 0, member, MemberFunction);
            return true;
        }
        return host.Fail(std::move(failure));
    }
    return PushVariant(host, *result.get());
}

duk_ret_t GetTrap(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return GetMember(host); })) return ThrowPending(ctx);
    return 1;
}

bool PutMember(HostState& host)
{
    duk_context* ctx = host.ctx; // [target key value receiver]
    if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) {
        // True tells the engine that the assignment was handled; a symbol key is accepted and
        // stored nowhere.
        duk_push_true(ctx);
        return true;
    }
    WrappedObject* object = ObjectOfTarget(ctx, 0);
    if (!object) return host.Fail(E_UNEXPECTED);
    DISPID member = DISPID_UNKNOWN;
    if (!Resolve(host, *object, KeyAt(ctx, 1), member)) return false;
    Variant value;
    if (!ToVariant(host, 2, value)) return false;
    Variant result;
    CallFailure failure;
    // The span only borrows `value`, which therefore has to outlive the call.
    const std::span<Variant> arguments(std::addressof(value), 1);
    if (FAILED(InvokeMember(object->dispatch.get(), member, DISPATCH_PROPERTYPUT, arguments, result, failure)))
        return host.Fail(std::move(failure));
    duk_push_true(ctx);
    return true;
}

duk_ret_t SetTrap(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return PutMember(host); })) return ThrowPending(ctx);
    return 1;
}

bool HasMember(HostState& host)
{
    duk_context* ctx = host.ctx; // [target key]
    bool known = false;
    if (duk_is_string(ctx, 1) && !duk_is_symbol(ctx, 1)) {
        WrappedObject* object = ObjectOfTarget(ctx, 0);
        DISPID member = DISPID_UNKNOWN;
        known = object && Resolve(host, *object, KeyAt(ctx, 1), member);
        // A failed lookup simply means "no" here, so the failure is dropped. The member itself is
        // not invoked, and `"toString" in obj` can be false although reading it gives a function.
        host.pending = {};
    }
    duk_push_boolean(ctx, known);
    return true;
}

duk_ret_t HasTrap(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return HasMember(host); })) return ThrowPending(ctx);
    return 1;
}

bool CallDefaultMember(HostState& host)
{
    duk_context* ctx = host.ctx; // [target this arguments]
    WrappedObject* object = ObjectOfTarget(ctx, 0);
    if (!object) return host.Fail(E_UNEXPECTED);
    if (!object->dispatch) return host.Fail(E_NOINTERFACE);
    const auto count = static_cast<duk_idx_t>(duk_get_length(ctx, 2));
    std::vector<Variant> arguments(static_cast<std::size_t>(count));
    for (duk_idx_t i = 0; i < count; ++i) {
        // Each element is popped before the result is looked at, so the stack is level on the
        // failing path too.
        duk_get_prop_index(ctx, 2, static_cast<duk_uarridx_t>(i));
        const bool converted = ToVariant(host, -1, arguments[static_cast<std::size_t>(i)]);
        duk_pop(ctx);
        if (!converted) return false;
    }
    // `coll(1)` calls the default member with the argument 1; the `this` value at index 1 plays no
    // part.
    return CallMember(host, *object, DISPID_VALUE, kCallFlags, arguments);
}

duk_ret_t ApplyTrap(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    if (host.quitting || !host.Guard([&] { return CallDefaultMember(host); })) return ThrowPending(ctx);
    return 1;
}

duk_ret_t ConstructTrap(duk_context* ctx)
{
    HostState& host = HostState::From(ctx);
    // No text is given, so the script sees the standard text for this code.
    host.Fail(kActionNotSupported);
    return ThrowPending(ctx);
}

duk_ret_t DeleteTrap(duk_context* ctx)
{
    // False means the member was not removed; in strict mode the engine turns it into a TypeError.
    duk_push_false(ctx);
    return 1;
}

} // namespace

void InstallObjectBinding(HostState& host)
{
    duk_context* ctx = host.ctx;
    duk_push_global_stash(ctx);
    duk_push_bare_object(ctx);
    // The numbers fix how many arguments each trap finds on its stack, and the helpers' fixed
    // indexes depend on them. Operations without a trap go to the target function.
    const duk_function_list_entry traps[] = {
        {"get", GetTrap, 3},       {"set", SetTrap, 4},         {"has", HasTrap, 2},
        {"apply", ApplyTrap, 3},   {"construct", ConstructTrap, 3}, {"deleteProperty", DeleteTrap, 2},
        {nullptr, nullptr, 0},
    };
    duk_put_function_list(ctx, -1, traps);
    duk_put_prop_literal(ctx, -2, kHandlerKey);
    duk_pop(ctx);
}

bool PushObject(HostState& host, IUnknown* unknown)
{
    duk_context* ctx = host.ctx;
    if (!unknown) {
        duk_push_null(ctx);
        return true;
    }
    // A component object returns the same IUnknown pointer whichever interface is asked, so this
    // pointer serves as the key. Two interfaces of one object then give the same proxy, and `===`
    // holds between them.
    ComPtr<IUnknown> identity;
    if (FAILED(unknown->QueryInterface(IID_IUnknown, identity.outVoid())) || !identity)
        identity = ComPtr<IUnknown>(unknown);
    if (const auto known = host.objects.find(identity.get()); known != host.objects.end()) {
        // Still in the heap: its finalizer, which would have removed the entry, has
        // not run; pushing it cancels a pending one.
        duk_push_heapptr(ctx, known->second->target);
        duk_get_prop_literal(ctx, -1, kProxyKey);
        duk_remove(ctx, -2);
        return true;
    }

    auto created = std::make_unique<WrappedObject>();
    WrappedObject& object = *created;
    // An object without IDispatch still gets a proxy and can be passed around; using its members
    // fails with E_NOINTERFACE.
    object.identity = identity;
    (void)unknown->QueryInterface(IID_IDispatch, object.dispatch.outVoid());
    // The map owns the WrappedObject from here on. It sits behind a unique_ptr, so the raw pointer
    // stored in the target stays valid when the map grows.
    host.objects.emplace(identity.get(), std::move(created));

    // The target has to be a function, since only a proxy over a callable target can be called and
    // reach the apply trap.
    duk_push_c_function(ctx, TargetStub, DUK_VARARGS);
    duk_push_pointer(ctx, &object);
    duk_put_prop_literal(ctx, -2, kObjectKey);
    duk_push_c_function(ctx, FinalizeObject, 2);
    duk_set_finalizer(ctx, -2);
    // This pointer does not keep the target alive. It stays usable because the finalizer removes
    // the map entry before the target is freed.
    object.target = duk_get_heapptr(ctx, -1);
    // Making the proxy consumes the top two values, target and handler, so a second copy of the
    // target stays below for the proxy to be stored on.
    duk_dup_top(ctx);
    duk_push_global_stash(ctx);
    duk_get_prop_literal(ctx, -1, kHandlerKey);
    duk_remove(ctx, -2);
    duk_push_proxy(ctx, 0); // [target proxy]
    // The target keeps its proxy, so the identity lookup above can hand it out again.
    duk_dup_top(ctx);
    // Target and proxy now refer to each other, so reference counts alone never free them; the
    // finalizer runs at a mark-and-sweep pass or when the heap is destroyed.
    duk_put_prop_literal(ctx, -3, kProxyKey);
    duk_remove(ctx, -2);
    return true;
}

WrappedObject* WrappedAt(duk_context* ctx, duk_idx_t index)
{
    if (!duk_is_object(ctx, index)) return nullptr;
    return ObjectOfTarget(ctx, index);
}

// Success leaves one value on the stack, which the engine functions return with their count of 1.
bool CallMember(HostState& host, WrappedObject& object, DISPID member, WORD flags, std::span<Variant> arguments)
{
    if (!object.dispatch) return host.Fail(E_NOINTERFACE);
    Variant result;
    CallFailure failure;
    if (FAILED(InvokeMember(object.dispatch.get(), member, flags, arguments, result, failure)))
        return host.Fail(std::move(failure));
    return PushVariant(host, *result.get());
}

} // namespace lz::host
