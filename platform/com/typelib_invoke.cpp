/*
 * Turns a late-bound call, given as DISPPARAMS, into a direct call through an object's table.
 * InvokeMember checks its pointers and runs Invoke, which picks the member, works out a Shape for
 * each parameter, converts each given or omitted argument to it and hands the addresses to
 * CallSlot. Those addresses point into the Argument objects, which therefore must stay in place
 * until the call returns. Afterwards the result is tagged and handed over, or the error record is
 * moved into EXCEPINFO. The two exported helpers at the end only check the type information
 * pointer and forward to it.
 */
#include "platform/com/typelib_invoke.h"

#include "platform/base/bstr.h"
#include "platform/base/member_guard.h"
#include "platform/com/comptr.h"
#include "platform/com/slot_call.h"
#include "platform/com/errorinfo.h"
#include "platform/com/typelib.h"
#include "platform/com/typelib_objects.h"
#include "platform/com/variant.h"

#include <cstring>
#include <new>
#include <vector>

namespace lz::typelib {
namespace {

// How a parameter travels: the variant type it is converted to, and its place in
// the call.
struct Shape {
    VARTYPE vt = VT_EMPTY;         // VT_VARIANT, a scalar, VT_UNKNOWN or VT_DISPATCH
    CallType call = CallType::Pointer;
    // When null, ConvertObject asks for IID_IDispatch if vt is VT_DISPATCH and otherwise takes the
    // object's pointer as given.
    const Entry* interface = nullptr; // a library interface named by the parameter
    bool byReference = false;         // an [out] pointer that is not the result
};

// Null when the type cannot cross dispatch.
bool ShapeOf(const Library& library, const TypeSpec& type, Shape& shape)
{
    shape = {};
    const VARTYPE outer = type.outer();
    if (outer == VT_PTR) {
        const TypeSpec inner = type.pointee();
        if (inner.outer() == VT_USERDEFINED) {
            // The reference is used directly as an index, so a VT_USERDEFINED level must name an
            // existing entry.
            const Entry& target = library.entries[static_cast<std::size_t>(inner.reference)];
            if (target.kind == TKIND_ENUM) return false; // pointer to an enumeration: only as an out
            shape.interface = &target;
            shape.vt = target.dispatch ? VT_DISPATCH : VT_UNKNOWN;
            shape.call = CallType::Pointer;
            return true;
        }
        return false;
    }
    switch (outer) {
    case VT_BSTR: shape.vt = VT_BSTR; shape.call = CallType::Pointer; return true;
    case VT_I4: shape.vt = VT_I4; shape.call = CallType::Int32; return true;
    case VT_INT: shape.vt = VT_INT; shape.call = CallType::Int32; return true;
    case VT_ERROR: shape.vt = VT_ERROR; shape.call = CallType::Int32; return true;
    case VT_I2: shape.vt = VT_I2; shape.call = CallType::Int16; return true;
    case VT_BOOL: shape.vt = VT_BOOL; shape.call = CallType::Int16; return true;
    case VT_R8: shape.vt = VT_R8; shape.call = CallType::Double; return true;
    case VT_DATE: shape.vt = VT_DATE; shape.call = CallType::Double; return true;
    case VT_VARIANT: shape.vt = VT_VARIANT; shape.call = CallType::Variant; return true;
    case VT_UNKNOWN: shape.vt = VT_UNKNOWN; shape.call = CallType::Pointer; return true;
    case VT_DISPATCH: shape.vt = VT_DISPATCH; shape.call = CallType::Pointer; return true;
    case VT_USERDEFINED:
        // Enumerations travel as I4.
        if (library.entries[static_cast<std::size_t>(type.reference)].kind != TKIND_ENUM) return false;
        shape.vt = VT_I4;
        shape.call = CallType::Int32;
        return true;
    default: return false;
    }
}

// The shape of what an out pointer points at, as a variant type.
bool OutShapeOf(const Library& library, const TypeSpec& type, Shape& shape)
{
    // Peels off one pointer level and describes the rest. {VT_PTR, VT_BSTR} gives VT_BSTR;
    // {VT_PTR, VT_PTR, VT_USERDEFINED} leaves an interface pointer, which ShapeOf reports as
    // VT_DISPATCH or VT_UNKNOWN.
    if (type.outer() != VT_PTR) return false;
    const TypeSpec inner = type.pointee();
    if (inner.outer() == VT_USERDEFINED &&
        library.entries[static_cast<std::size_t>(inner.reference)].kind == TKIND_ENUM) {
        shape = {VT_I4, CallType::Pointer, nullptr, true};
        return true;
    }
    if (!ShapeOf(library, inner, shape)) return false;
    // Overrides what ShapeOf chose: an out VT_I4 would otherwise travel as an Int32, though the
    // member expects an address.
    shape.call = CallType::Pointer;
    shape.byReference = true;
    return true;
}

// Where a variant of type vt keeps its value (the argument storage passed to the call).
void* ValueAddress(VARIANT& v, VARTYPE vt)
{
    // A by-value VARIANT is passed whole, tag included, so its address is that of the variant
    // itself; the other types yield the address of a union field. VT_I4 takes the default branch.
    switch (vt) {
    case VT_VARIANT: return &v;
    case VT_BSTR: return &v.bstrVal;
    case VT_I2: return &v.iVal;
    case VT_BOOL: return &v.boolVal;
    case VT_R8: return &v.dblVal;
    case VT_DATE: return &v.date;
    case VT_UNKNOWN: case VT_DISPATCH: return &v.punkVal;
    case VT_ERROR: return &v.scode;
    case VT_INT: return &v.intVal;
    default: return &v.lVal;
    }
}

// Callers leave out a middle argument by passing VT_ERROR with DISP_E_PARAMNOTFOUND. A VT_ERROR
// holding another code is an ordinary value.
bool IsOmitted(const VARIANT* argument)
{
    return !argument || (argument->vt == VT_ERROR && argument->scode == DISP_E_PARAMNOTFOUND);
}

// One argument ready for the call: the converted value lives in `value` (which owns
// texts and references); `zero` stands in for a null pointer or zero number.
struct Argument {
    Variant value;
    // Also carries the caller's address for an [out] parameter. Its eight bytes cover every
    // CallType except Variant, which needs sixteen.
    std::uint64_t zero = 0;
    // Points at zero or into value, both inside this same object, so a moved or copied Argument
    // would carry a stale address.
    void* address = nullptr;
};

HRESULT ConvertObject(const VARIANT& given, const Shape& shape, Argument& argument)
{
    // Resolves a by-reference argument into a local copy. The local gives up its own reference on
    // return, so whatever is passed on needs a separate one.
    Variant referenced;
    if (HRESULT hr = VariantCopyInd(referenced.get(), &given); FAILED(hr)) return DISP_E_TYPEMISMATCH;
    const VARIANT& v = *referenced.get();
    // Empty and null variants count as a null object pointer, not as a type mismatch.
    if (v.vt == VT_EMPTY || v.vt == VT_NULL) {
        argument.address = &argument.zero;
        return S_OK;
    }
    if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    if (!v.punkVal) {
        argument.address = &argument.zero;
        return S_OK;
    }
    const IID* wanted = shape.interface ? &shape.interface->guid : shape.vt == VT_DISPATCH ? &IID_IDispatch : nullptr;
    VARIANT& held = *argument.value.out();
    // The tag is VT_UNKNOWN whichever interface is held, since it serves only to have the
    // reference released when the Argument is destroyed.
    held.vt = VT_UNKNOWN;
    if (wanted) {
        void* found = nullptr;
        // QueryInterface returns a reference already added, and the other branch adds one itself,
        // so either way argument.value owns exactly one.
        if (FAILED(v.punkVal->QueryInterface(*wanted, &found)) || !found) return DISP_E_TYPEMISMATCH;
        held.punkVal = static_cast<IUnknown*>(found);
    } else {
        held.punkVal = v.punkVal;
        held.punkVal->AddRef();
    }
    argument.address = &held.punkVal;
    return S_OK;
}

HRESULT ConvertGiven(const VARIANT& given, const Shape& shape, Argument& argument)
{
    if (shape.byReference) {
        // An [out] parameter takes the caller's reference of exactly its type.
        if (given.vt != (VT_BYREF | shape.vt) || !given.byref) return DISP_E_TYPEMISMATCH;
        // The pointer itself is the argument, so it is stored in zero and libffi reads it from
        // there. For an out VT_I4 the caller must have passed 0x4003, that is VT_BYREF | VT_I4;
        // nothing is converted, because the member writes straight into the caller's storage.
        argument.zero = reinterpret_cast<std::uintptr_t>(given.byref);
        argument.address = &argument.zero;
        return S_OK;
    }
    if (shape.vt == VT_VARIANT) {
        if (FAILED(VariantCopy(argument.value.out(), &given))) return DISP_E_TYPEMISMATCH;
        argument.address = argument.value.get();
        return S_OK;
    }
    if (shape.vt == VT_UNKNOWN || shape.vt == VT_DISPATCH) return ConvertObject(given, shape, argument);
    const HRESULT hr = VariantChangeType(argument.value.out(), &given, 0, shape.vt);
    // Overflow is the one failure reported as itself; the others all become a type mismatch.
    if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    argument.address = ValueAddress(*argument.value.get(), shape.vt);
    return S_OK;
}

HRESULT ConvertOmitted(const Param& param, const Shape& shape, Argument& argument)
{
    // Tries, in order, the library's default value, the "parameter not found" marker for a
    // by-value VARIANT, and finally zero or a null pointer. A parameter not flagged optional is
    // refused first, even if it has a default.
    if (!(param.flags & PARAMFLAG_FOPT)) return DISP_E_PARAMNOTOPTIONAL;
    if (param.defaultValue && !shape.byReference) {
        // Defaults are stored only as text or as a number, so they go through the same conversion
        // as a given argument: a default of 5 for a VT_R8 parameter is passed as 5.0.
        Variant fallback = param.defaultValue->vt == VT_BSTR ? Variant::Text(param.defaultValue->text)
                                                             : Variant::I4(param.defaultValue->number);
        if (shape.vt == VT_VARIANT) {
            argument.value = std::move(fallback);
            argument.address = argument.value.get();
            return S_OK;
        }
        // A default cannot be turned into an object, so interface parameters fall through to the
        // null pointer at the end.
        if (shape.vt != VT_UNKNOWN && shape.vt != VT_DISPATCH) {
            if (FAILED(VariantChangeType(argument.value.out(), fallback.get(), 0, shape.vt)))
                return DISP_E_TYPEMISMATCH;
            argument.address = ValueAddress(*argument.value.get(), shape.vt);
            return S_OK;
        }
    }
    // The member can recognise the omission by this marker. It also keeps by-value variants away
    // from zero, which is too short for them.
    if (shape.vt == VT_VARIANT && !shape.byReference) {
        argument.value = Variant::Error(DISP_E_PARAMNOTFOUND);
        argument.address = argument.value.get();
        return S_OK;
    }
    argument.address = &argument.zero;
    return S_OK;
}

const Member* FindMember(const Entry& entry, MEMBERID member, WORD flags)
{
    // Methods and property gets are interchangeable here, so a DISPATCH_METHOD call can reach a
    // get. This pass runs first, so when flags combine reading with a put, the value-returning
    // member wins.
    const bool wantsValue = flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    for (const Member* m : entry.functions) {
        if (m->memid != member) continue;
        if (wantsValue && (m->invkind == INVOKE_FUNC || m->invkind == INVOKE_PROPERTYGET)) return m;
    }
    for (const Member* m : entry.functions) {
        if (m->memid != member) continue;
        // Put and putref are not interchangeable: each needs its own flag. With both flags set,
        // the member listed first wins.
        if ((flags & DISPATCH_PROPERTYPUT) && m->invkind == INVOKE_PROPERTYPUT) return m;
        if ((flags & DISPATCH_PROPERTYPUTREF) && m->invkind == INVOKE_PROPERTYPUTREF) return m;
    }
    return nullptr;
}

void FillException(EXCEPINFO& exception, IErrorInfo* record, HRESULT code)
{
    // Starting from zero leaves null in the fields a getter does not fill. The earlier contents
    // are not read or freed.
    std::memset(&exception, 0, sizeof exception);
    (void)record->GetSource(&exception.bstrSource);
    (void)record->GetDescription(&exception.bstrDescription);
    (void)record->GetHelpFile(&exception.bstrHelpFile);
    (void)record->GetHelpContext(&exception.dwHelpContext);
    exception.scode = code;
}

HRESULT Invoke(const Library& library, const Entry& entry, void* object, MEMBERID member, WORD flags,
               DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    const Member* m = FindMember(entry, member, flags);
    if (!m) return DISP_E_MEMBERNOTFOUND;
    const bool put = m->invkind == INVOKE_PROPERTYPUT || m->invkind == INVOKE_PROPERTYPUTREF;

    if (params.cArgs > 0 && !params.rgvarg) return E_INVALIDARG;
    if (params.cNamedArgs > params.cArgs) return E_INVALIDARG;
    // The one named argument accepted is the value of a put, marked DISPID_PROPERTYPUT.
    if (params.cNamedArgs > 0) {
        if (!put || params.cNamedArgs > 1 || !params.rgdispidNamedArgs ||
            params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_NONAMEDARGS;
    }

    // Only the last parameter can be the result. It is not counted among the inputs, so a caller
    // never supplies it.
    const bool hasResult = !m->params.empty() && (m->params.back().flags & PARAMFLAG_FRETVAL);
    const std::size_t inputs = m->params.size() - (hasResult ? 1 : 0);
    // A put's value is the named argument, or else the only (first in rgvarg) one.
    const std::size_t positional = put ? (params.cArgs == 0 ? 0 : params.cArgs - 1) : params.cArgs;
    if (put && (params.cArgs == 0 || inputs == 0)) return DISP_E_BADPARAMCOUNT;
    // Only too many arguments are refused here; missing ones are left to ConvertOmitted. For a put
    // with inputs (index, value), inputs is 2 and one positional argument is allowed: cArgs 2
    // gives 1 and passes, cArgs 3 gives 2 and fails.
    if (positional > (put ? inputs - 1 : inputs)) return DISP_E_BADPARAMCOUNT;

    // Sized once and not resized afterwards, because values collects addresses inside its
    // elements.
    std::vector<Argument> arguments(inputs);
    std::vector<CallType> types(m->params.size());
    std::vector<void*> values(m->params.size());
    for (std::size_t i = 0; i < inputs; ++i) {
        const Param& p = m->params[i];
        Shape shape;
        const bool known = (p.flags & PARAMFLAG_FOUT) ? OutShapeOf(library, p.type, shape)
                                                      : ShapeOf(library, p.type, shape);
        if (!known) return DISP_E_BADVARTYPE;
        const VARIANT* given = nullptr;
        UINT index = 0;
        // The new value of a put fills the last input and sits at rgvarg[0], even when index
        // parameters before it were left out.
        if (put && i == inputs - 1) {
            index = 0;
            given = &params.rgvarg[0];
        } else if (i < positional) {
            // rgvarg holds the arguments in reverse: with cArgs 3, parameter 0 is at index 2 and
            // parameter 2 at index 0.
            index = params.cArgs - 1 - static_cast<UINT>(i);
            given = &params.rgvarg[index];
        }
        HRESULT hr = IsOmitted(given) ? ConvertOmitted(p, shape, arguments[i])
                                      : ConvertGiven(*given, shape, arguments[i]);
        if (FAILED(hr)) {
            // The index reported is the position in rgvarg, not the parameter number, and is
            // written only when an argument was there to blame.
            if (given && argumentError && hr != DISP_E_PARAMNOTOPTIONAL) *argumentError = index;
            return hr;
        }
        types[i] = shape.call;
        values[i] = arguments[i].address;
    }

    // The result slot: a zeroed variant whose value the member writes.
    Shape resultShape;
    // A plain VARIANT rather than the owning class, because its contents are handed to the caller
    // by a bitwise copy.
    VARIANT returned;
    VariantInit(&returned);
    void* resultAddress = nullptr;
    if (hasResult) {
        if (!OutShapeOf(library, m->params.back().type, resultShape)) return DISP_E_BADVARTYPE;
        resultAddress = ValueAddress(returned, resultShape.vt);
        types.back() = CallType::Pointer;
        // One more level of indirection than it seems: the argument is the pointer resultAddress,
        // and libffi needs the address of that pointer.
        values.back() = &resultAddress;
    }

    (void)SetErrorInfo(0, nullptr);
    const HRESULT hr = CallSlot(object, m->slot, types, values);
    if (FAILED(hr)) {
        if (exception) {
            ComPtr<IErrorInfo> record;
            // The record was emptied just before the call, so one found now was set during it. The
            // caller then gets DISP_E_EXCEPTION, with the member's own code in scode; without a
            // record the code is returned directly.
            if (GetErrorInfo(0, record.out()) == S_OK && record) {
                FillException(*exception, record.get(), hr);
                return DISP_E_EXCEPTION;
            }
        }
        return hr;
    }
    if (hasResult) {
        // The member wrote only the bare value, so the tag is added here. A VARIANT result was
        // written whole and already has its own.
        if (resultShape.vt != VT_VARIANT) {
            // INT and enumerations come back as I4, as scripts know them.
            returned.vt = resultShape.vt == VT_INT ? VARTYPE{VT_I4} : resultShape.vt;
        }
        // The copy passes ownership of any text or reference to the caller; with no one to take
        // it, the result is cleared instead.
        if (result)
            *result = returned;
        else
            VariantClear(&returned);
    }
    return hr;
}

} // namespace

HRESULT InvokeMember(const Library& library, const Entry& entry, void* object, MEMBERID member, WORD flags,
                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argumentError)
{
    if (!object || !params) return E_INVALIDARG;
    // Done before anything in Invoke can fail, so the caller finds an empty variant after an
    // error. It initialises without clearing, so an earlier value is not released.
    if (result) VariantInit(result);
    // Invoke builds vectors and strings, which can throw, so it runs under the guard and not
    // directly behind the C interface.
    return lz::GuardHresult([&]() -> HRESULT {
        return Invoke(library, entry, object, member, flags, *params, result, exception, argumentError);
    });
}

} // namespace lz::typelib

extern "C" {

HRESULT DispGetIDsOfNames(ITypeInfo* info, LPOLESTR* names, UINT count, DISPID* ids)
{
    if (!info) return E_INVALIDARG;
    return info->GetIDsOfNames(names, count, ids);
}

HRESULT DispInvoke(void* object, ITypeInfo* info, DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, UINT* argumentError)
{
    if (!info) return E_INVALIDARG;
    return info->Invoke(object, member, flags, params, result, exception, argumentError);
}

} // extern "C"
