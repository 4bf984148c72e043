/*
 * Converts script values to VARIANTs and back. ToVariant chooses by the engine's type and hands
 * objects to ObjectToVariant, which recognises component objects itself and asks a small script
 * function about the rest. PushVariant goes the other way and leaves one new value on the stack
 * when it succeeds. Both report failure through host.Fail. The script function lives in the global
 * stash, so InstallValueConversion has to run before objects are converted.
 */
#include "host/script_value.h"

#include "host/automation_date.h"
#include "host/object_binding.h"
#include "host/engine_text.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace lz::host {

namespace {

// For an object that is not a component object: [time value] for a Date, the
// primitive of a boxed text, number or boolean, else null.
constexpr const char kClassifySource[] = R"((function (value) {
    if (value instanceof Date) return [value.getTime()];
    if (value instanceof String || value instanceof Number || value instanceof Boolean) return value.valueOf();
    return null;
}))";

// The range is tested before the cast, since casting a double that does not fit is undefined. So
// 3.0 becomes I4 3, while 2.5, 1e300, NaN and the infinities stay R8.
Variant NumberVariant(double number)
{
    if (std::isfinite(number) && number == std::trunc(number) && number >= std::numeric_limits<LONG>::min() &&
        number <= std::numeric_limits<LONG>::max())
        return Variant::I4(static_cast<LONG>(number));
    return Variant::R8(number);
}

bool PushDate(HostState& host, DATE date)
{
    const auto milliseconds = TimeValueFromAutomationDate(date);
    // Checked before anything is pushed, so this failure leaves the stack as it was.
    if (!milliseconds) return host.Fail(DISP_E_OVERFLOW);
    duk_context* ctx = host.ctx;
    duk_push_global_stash(ctx);
    // The constructor comes from the stash and not from the global name Date, which a script may
    // assign to.
    duk_get_prop_literal(ctx, -1, kDateKey);
    duk_remove(ctx, -2);
    duk_push_number(ctx, *milliseconds);
    duk_new(ctx, 1);
    return true;
}

// The index has to be absolute, because values are pushed before it is used again.
bool ObjectToVariant(HostState& host, duk_idx_t index, Variant& value)
{
    duk_context* ctx = host.ctx;
    if (WrappedObject* object = WrappedAt(ctx, index)) {
        // IDispatch is preferred; an object without it is passed on as a plain IUnknown.
        value = object->dispatch ? Variant::Dispatch(object->dispatch.get()) : Variant::Unknown(object->identity.get());
        return true;
    }
    duk_push_global_stash(ctx);
    duk_get_prop_literal(ctx, -1, kClassifyKey);
    duk_remove(ctx, -2);
    duk_dup(ctx, index);
    // The call leaves either its result or its error, so one pop serves both. Null means an
    // ordinary object or function, which has no variant form here.
    if (duk_pcall(ctx, 1) != DUK_EXEC_SUCCESS || duk_is_null(ctx, -1)) {
        duk_pop(ctx);
        return host.Fail(DISP_E_TYPEMISMATCH);
    }
    bool converted = true;
    // The array sets a date apart from a boxed number: both come down to a number, but only the
    // date arrives as [time].
    if (duk_is_array(ctx, -1)) {
        duk_get_prop_index(ctx, -1, 0);
        const auto date = AutomationDateFromTimeValue(duk_get_number(ctx, -1));
        duk_pop(ctx);
        if (date)
            value = Variant::Date(*date);
        else
            converted = host.Fail(DISP_E_OVERFLOW);
    } else {
        // The unboxed value takes the ordinary route, so new Number(3) becomes I4 3 just as 3
        // does. It must stay on the stack until this returns.
        converted = ToVariant(host, -1, value);
    }
    duk_pop(ctx);
    return converted;
}

} // namespace

void InstallValueConversion(HostState& host)
{
    duk_context* ctx = host.ctx;
    duk_push_global_stash(ctx);
    duk_push_string(ctx, "classify");
    // Compiled as eval code, the call below returns the value of the expression, which is the
    // function itself. The size leaves out the literal's terminating zero.
    duk_compile_lstring_filename(ctx, DUK_COMPILE_EVAL, kClassifySource, sizeof kClassifySource - 1);
    duk_call(ctx, 0);
    duk_put_prop_literal(ctx, -2, kClassifyKey);
    duk_pop(ctx);
}

// Leaves the stack as it found it.
bool ToVariant(HostState& host, duk_idx_t index, Variant& value)
{
    duk_context* ctx = host.ctx;
    switch (duk_get_type(ctx, index)) {
    // NONE is an index beyond the stack, so an argument left out converts like undefined.
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
        value = Variant();
        return true;
    case DUK_TYPE_NULL:
        value = Variant::Null();
        return true;
    case DUK_TYPE_BOOLEAN:
        value = Variant::Bool(duk_get_boolean(ctx, index));
        return true;
    case DUK_TYPE_NUMBER:
        value = NumberVariant(duk_get_number(ctx, index));
        return true;
    case DUK_TYPE_STRING: {
        if (duk_is_symbol(ctx, index)) return host.Fail(DISP_E_TYPEMISMATCH);
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, index, &length);
        value = Variant::Text(EngineToUtf16({text, length}));
        return true;
    }
    case DUK_TYPE_OBJECT:
        // A relative index such as -1 would point at another value after the first push.
        return ObjectToVariant(host, duk_normalize_index(ctx, index), value);
    default:
        return host.Fail(DISP_E_TYPEMISMATCH);
    }
}

bool PushVariant(HostState& host, const VARIANT& value)
{
    duk_context* ctx = host.ctx;
    // The referenced value is copied into a variant that owns it, and the copy is released only
    // after its script value has been pushed.
    if (value.vt & VT_BYREF) {
        Variant direct;
        if (const HRESULT hr = VariantCopyInd(direct.get(), &value); FAILED(hr)) return host.Fail(hr);
        return PushVariant(host, *direct.get());
    }
    switch (value.vt) {
    case VT_EMPTY: duk_push_undefined(ctx); return true;
    case VT_NULL: duk_push_null(ctx); return true;
    // bVal is unsigned, so the cast brings the sign back: the byte 0xFF is -1 here and 255 as
    // VT_UI1.
    case VT_I1: duk_push_int(ctx, static_cast<std::int8_t>(value.bVal)); return true;
    case VT_UI1: duk_push_uint(ctx, value.bVal); return true;
    case VT_I2: duk_push_int(ctx, value.iVal); return true;
    case VT_UI2: duk_push_uint(ctx, static_cast<USHORT>(value.iVal)); return true;
    case VT_I4: duk_push_int(ctx, value.lVal); return true;
    case VT_UI4: duk_push_uint(ctx, value.ulVal); return true;
    case VT_INT: duk_push_int(ctx, value.intVal); return true;
    case VT_UINT: duk_push_uint(ctx, value.uintVal); return true;
    // A double is exact for integers up to 2^53; beyond that the value is rounded, so
    // 9007199254740993 arrives as 9007199254740992.
    case VT_I8: duk_push_number(ctx, static_cast<double>(value.llVal)); return true;
    case VT_UI8: duk_push_number(ctx, static_cast<double>(static_cast<std::uint64_t>(value.llVal))); return true;
    case VT_R4: duk_push_number(ctx, value.fltVal); return true;
    case VT_R8: duk_push_number(ctx, value.dblVal); return true;
    // The code arrives as a signed number: 0x80020004 reads as -2147352572.
    case VT_ERROR: duk_push_int(ctx, value.scode); return true;
    case VT_BOOL: duk_push_boolean(ctx, value.boolVal != VARIANT_FALSE); return true;
    case VT_DATE: return PushDate(host, value.date);
    case VT_BSTR: {
        // A null BSTR is the empty text. The length comes from the BSTR's prefix, so zeros inside
        // the text are kept.
        const std::string text = Utf16ToEngine({value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)});
        duk_push_lstring(ctx, text.data(), text.size());
        return true;
    }
    case VT_DISPATCH: return PushObject(host, value.pdispVal);
    case VT_UNKNOWN: return PushObject(host, value.punkVal);
    // Arrays end here too, since VT_ARRAY is part of vt and matches no case above.
    default: return host.Fail(DISP_E_BADVARTYPE);
    }
}

} // namespace lz::host
