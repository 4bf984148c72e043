// Variants: clearing, copying and the automation coercions between their types.
#include "platform/com/variant.h"

#include "platform/com/interfaces.h"
#include "platform/com/variant_text.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using Integral = __int128;

// Strips VT_BYREF and the other flag bits, so VT_BYREF | VT_I4 (0x4003) gives VT_I4.
VARTYPE BaseType(VARTYPE vt) { return static_cast<VARTYPE>(vt & VT_TYPEMASK); }

// VT_CY counts as a scalar, so currency variants can be cleared and copied even though Convert
// refuses to turn them into another type.
bool IsScalarType(VARTYPE base)
{
    switch (base) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH:
    case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8:
    case VT_UI8: case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

// Types a variant may hold: the scalars, EMPTY and NULL, and by reference the scalars and VARIANT.
bool IsValidType(VARTYPE vt)
{
    // The flag bits must be either absent or exactly VT_BYREF; any other bit above the type mask
    // makes the variant invalid. EMPTY and NULL have no value to point at, so they are refused by
    // reference.
    const VARTYPE base = BaseType(vt);
    if ((vt & ~VT_TYPEMASK) == 0) return base == VT_EMPTY || base == VT_NULL || IsScalarType(base);
    if ((vt & ~VT_TYPEMASK) == VT_BYREF) return base == VT_VARIANT || IsScalarType(base);
    return false;
}

// Tells CopyReferenced how many bytes to read through the pointer. The default answers 8 for
// anything unlisted, so the type must have passed IsValidType first or the read could run past the
// value.
std::size_t ValueSize(VARTYPE base)
{
    switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return sizeof(void*);
    default: return 8; // R8, DATE, CY, I8, UI8
    }
}

// Copies by byte length rather than character count, which keeps embedded nulls and an odd
// trailing byte.
BSTR CopyText(BSTR text)
{
    return SysAllocStringByteLen(reinterpret_cast<const char*>(text), SysStringByteLen(text));
}

// Makes destination own its own copy of what source holds (destination is raw).
HRESULT CopyRaw(VARIANT& destination, const VARIANT& source)
{
    // The bitwise copy shares the source's pointer until the branches below replace the text or
    // add a reference. They compare the whole vt, so a by-reference variant matches neither and
    // stays a borrowed pointer.
    destination = source;
    if (source.vt == VT_BSTR && source.bstrVal) {
        destination.bstrVal = CopyText(source.bstrVal);
        if (!destination.bstrVal) {
            // Without this reset the destination would still carry vt VT_BSTR, and a later
            // VariantClear would act on a text that was not copied.
            VariantInit(&destination);
            return E_OUTOFMEMORY;
        }
    } else if ((source.vt == VT_DISPATCH || source.vt == VT_UNKNOWN) && source.punkVal) {
        source.punkVal->AddRef();
    }
    return S_OK;
}

// Copies the value a by-reference variant points at into destination (raw).
HRESULT CopyReferenced(VARIANT& destination, const VARIANT& source)
{
    VariantInit(&destination);
    // Callers check source.vt with IsValidType before coming here, so base is a scalar or
    // VT_VARIANT.
    const VARTYPE base = BaseType(source.vt);
    if (!source.byref) return E_INVALIDARG;
    if (base == VT_VARIANT) {
        const VARIANT& inner = *source.pvarVal;
        // An inner variant may itself refer to a scalar, but not to another variant. That limits
        // the recursion to one further level and rules out endless cycles of references.
        if (inner.vt == (VT_VARIANT | VT_BYREF) || !IsValidType(inner.vt)) return E_INVALIDARG;
        if (inner.vt & VT_BYREF) return CopyReferenced(destination, inner);
        return CopyRaw(destination, inner);
    }
    // A temporary by-value variant borrows the pointed-at bits, and CopyRaw then duplicates the
    // text or adds the reference. It is not cleared, because it owns nothing.
    VARIANT value;
    VariantInit(&value);
    value.vt = base;
    std::memcpy(&value.llVal, source.byref, ValueSize(base));
    return CopyRaw(destination, value);
}

// A number as the coercions see it: exact when it is an integer.
struct Number {
    // For an exact integer this is only the nearest double: 9007199254740993 becomes
    // 9007199254740992 here. Code that needs the integer must look at the other field first.
    double real = 0;
    // Empty when the value came from a real or a date, even if it happens to be whole. 128 bits
    // hold the full signed and unsigned 64-bit ranges together.
    std::optional<Integral> integer;
};

// Returns nothing for types that are not numbers here, such as texts, errors, objects and
// currency, and Convert reports that as a type mismatch. EMPTY counts as 0 and a true BOOL as -1.
std::optional<Number> NumberOf(const VARIANT& v)
{
    auto exact = [](Integral i) { return Number{static_cast<double>(i), i}; };
    switch (v.vt) {
    case VT_EMPTY: return exact(0);
    // The union has only an unsigned byte member, so the cast restores the sign: a stored 0xFF
    // reads as -1. UI2 and UI8 below need the opposite cast for the same reason.
    case VT_I1: return exact(static_cast<std::int8_t>(v.bVal));
    case VT_UI1: return exact(v.bVal);
    case VT_I2: return exact(v.iVal);
    case VT_UI2: return exact(static_cast<std::uint16_t>(v.iVal));
    case VT_I4: return exact(v.lVal);
    case VT_UI4: return exact(v.ulVal);
    case VT_INT: return exact(v.intVal);
    case VT_UINT: return exact(v.uintVal);
    case VT_I8: return exact(v.llVal);
    case VT_UI8: return exact(static_cast<std::uint64_t>(v.llVal));
    case VT_BOOL: return exact(v.boolVal ? VARIANT_TRUE : VARIANT_FALSE);
    case VT_R4: return Number{v.fltVal, std::nullopt};
    case VT_R8: return Number{v.dblVal, std::nullopt};
    case VT_DATE: return Number{v.date, std::nullopt};
    default: return std::nullopt;
    }
}

// Rounds half to even, as every conversion of a real to an integer does.
std::optional<Integral> ToIntegral(const Number& n)
{
    if (n.integer) return n.integer;
    if (!std::isfinite(n.real)) return std::nullopt;
    double r = std::round(n.real);
    // std::round moves halves away from zero, so exact halves are redone by rounding half the
    // value and doubling it. 2.5 gives 2 * round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4.
    if (std::fabs(n.real - std::trunc(n.real)) == 0.5) r = 2.0 * std::round(n.real / 2.0);
    if (r < -9.3e18 || r > 1.9e19) return std::nullopt; // beyond every target; the range check decides the rest
    return static_cast<Integral>(r);
}

struct IntegerRange {
    Integral low;
    Integral high;
};

// An empty result means the type is not an integer type, and Convert then goes on to its real and
// date targets.
std::optional<IntegerRange> RangeOf(VARTYPE type)
{
    switch (type) {
    case VT_I1: return IntegerRange{INT8_MIN, INT8_MAX};
    case VT_UI1: return IntegerRange{0, UINT8_MAX};
    case VT_I2: return IntegerRange{INT16_MIN, INT16_MAX};
    case VT_UI2: return IntegerRange{0, UINT16_MAX};
    case VT_I4: case VT_INT: case VT_ERROR: return IntegerRange{INT32_MIN, INT32_MAX};
    case VT_UI4: case VT_UINT: return IntegerRange{0, UINT32_MAX};
    case VT_I8: return IntegerRange{INT64_MIN, INT64_MAX};
    case VT_UI8: return IntegerRange{0, UINT64_MAX};
    default: return std::nullopt;
    }
}

// Expects a value already checked against RangeOf, since the casts would silently drop high bits.
// A UI8 above INT64_MAX is kept as its bit pattern in llVal, and NumberOf casts it back.
void StoreIntegral(VARIANT& out, VARTYPE type, Integral value)
{
    out.vt = type;
    switch (type) {
    case VT_I1: case VT_UI1: out.bVal = static_cast<BYTE>(value); break;
    case VT_I2: case VT_UI2: out.iVal = static_cast<SHORT>(static_cast<std::uint16_t>(value)); break;
    case VT_I4: out.lVal = static_cast<LONG>(value); break;
    case VT_INT: out.intVal = static_cast<INT>(value); break;
    case VT_ERROR: out.scode = static_cast<SCODE>(value); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(value); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(value); break;
    default: out.llVal = static_cast<std::int64_t>(static_cast<std::uint64_t>(value)); break;
    }
}

// The view borrows the variant's text and is valid only while that text lives. A null BSTR is
// replaced by an empty literal so the view does not hold a null pointer.
std::u16string_view TextOf(const VARIANT& v) { return {v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)}; }

// Digits that do not fit a signed 64-bit integer leave the integer empty, and only the real
// carries the value.
std::optional<Number> ParsedNumber(std::u16string_view text)
{
    auto parsed = lz::variant_text::ParseNumber(text);
    if (!parsed) return std::nullopt;
    Number n{parsed->real, std::nullopt};
    if (parsed->integer) n.integer = *parsed->integer;
    return n;
}

// Builds the text first and allocates the BSTR last, so a failed conversion leaves out empty.
// Texts do not arrive here, as Convert copies them earlier. EMPTY gives a zero-length BSTR, not a
// null one.
HRESULT ToText(const VARIANT& v, USHORT flags, VARIANT& out)
{
    namespace text = lz::variant_text;
    std::u16string result;
    switch (v.vt) {
    case VT_EMPTY: break;
    case VT_BOOL:
        result = (flags & VARIANT_ALPHABOOL) ? (v.boolVal ? u"True" : u"False") : (v.boolVal ? u"-1" : u"0");
        break;
    // Singles and reals are formatted apart, because widening a float first would expose digits it
    // never held.
    case VT_R4: result = text::FormatSingle(v.fltVal); break;
    case VT_R8: result = text::FormatReal(v.dblVal); break;
    case VT_DATE: {
        auto date = text::FormatDate(v.date);
        if (!date) return DISP_E_OVERFLOW;
        result = std::move(*date);
        break;
    }
    default: {
        auto n = NumberOf(v);
        if (!n || !n->integer) return DISP_E_TYPEMISMATCH;
        // Only UI8 reaches past 64 signed bits.
        if (*n->integer > INT64_MAX) {
            // FormatInteger takes a signed 64-bit value, so the last digit is split off.
            // 18446744073709551615 is formatted as 1844674407370955161 followed by 5.
            result = text::FormatInteger(static_cast<std::int64_t>(*n->integer / 10)) +
                     static_cast<char16_t>(u'0' + static_cast<int>(*n->integer % 10));
        } else {
            result = text::FormatInteger(static_cast<std::int64_t>(*n->integer));
        }
    }
    }
    out.vt = VT_BSTR;
    out.bstrVal = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
    if (!out.bstrVal) {
        out.vt = VT_EMPTY;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ToObject(const VARIANT& v, VARTYPE type, VARIANT& out)
{
    // EMPTY or a null object converts to a null pointer of the wanted type and succeeds, so
    // callers must check the pointer as well as the result.
    if (v.vt == VT_EMPTY || ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && !v.punkVal)) {
        out.vt = type;
        out.punkVal = nullptr;
        return S_OK;
    }
    if (v.vt != VT_DISPATCH && v.vt != VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
    void* object = nullptr;
    // QueryInterface hands back a counted reference, which passes to out without another AddRef.
    // Any failure is reported as a type mismatch, whatever the object returned.
    if (FAILED(v.punkVal->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object)) || !object)
        return DISP_E_TYPEMISMATCH;
    out.vt = type;
    out.byref = object;
    return S_OK;
}

// Converts a value (never by reference) into out (raw, empty).
HRESULT Convert(const VARIANT& v, USHORT flags, VARTYPE type, VARIANT& out)
{
    // Must come before the refusals below: it is what lets NULL convert to NULL and currency to
    // currency. Both get an owned copy.
    if (type == VT_VARIANT || v.vt == type) return CopyRaw(out, v);
    if (type == VT_NULL) {
        if (v.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    }
    // Once the copies and the VT_NULL target are dealt with, nothing else converts to EMPTY, from
    // NULL, or to and from currency.
    if (type == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_CY || type == VT_CY) return DISP_E_TYPEMISMATCH;
    if (type == VT_DISPATCH || type == VT_UNKNOWN) return ToObject(v, type, out);
    // An object's default value is not fetched, and error codes are not numbers.
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN || v.vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
    // Plain numbers may still become error codes, subject to the 32-bit range check further down.
    if (type == VT_ERROR && (v.vt == VT_EMPTY || v.vt == VT_BSTR || v.vt == VT_BOOL)) return DISP_E_TYPEMISMATCH;
    if (type == VT_BSTR) return ToText(v, flags, out);

    const bool isText = v.vt == VT_BSTR;
    if (type == VT_BOOL) {
        std::optional<bool> value;
        if (isText) {
            value = lz::variant_text::ParseBool(TextOf(v));
        } else if (auto n = NumberOf(v)) {
            // Tests for zero without rounding, so 0.3 is true although it would convert to the
            // integer 0.
            value = n->integer ? *n->integer != 0 : n->real != 0;
        }
        if (!value) return DISP_E_TYPEMISMATCH;
        out.vt = VT_BOOL;
        out.boolVal = *value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    std::optional<Number> number;
    // Only a date target reads text with the date grammar. To an I4 or R8 target the text "12:30"
    // is a type mismatch.
    if (isText && type == VT_DATE) {
        if (auto date = lz::variant_text::ParseDate(TextOf(v))) number = Number{*date, std::nullopt};
    } else {
        number = isText ? ParsedNumber(TextOf(v)) : NumberOf(v);
    }
    if (!number) return DISP_E_TYPEMISMATCH;

    if (auto range = RangeOf(type)) {
        auto value = ToIntegral(*number);
        // The range is checked after rounding: 255.4 fits a UI1 as 255, while 255.5 rounds to 256
        // and overflows. NaN and infinities have no integral value and overflow too.
        if (!value || *value < range->low || *value > range->high) return DISP_E_OVERFLOW;
        StoreIntegral(out, type, *value);
        return S_OK;
    }
    const double real = number->real;
    switch (type) {
    case VT_R8:
        // Text that is too large parses to infinity and must fail here, whereas an infinity
        // already held in an R4 variant passes through.
        if (!std::isfinite(real) && isText) return DISP_E_OVERFLOW;
        out.vt = VT_R8;
        out.dblVal = real;
        return S_OK;
    case VT_R4:
        // A finite value beyond the float range overflows, checked before the narrowing cast. NaN
        // and infinity are kept unless they came from text.
        if (std::isfinite(real) ? std::fabs(real) > FLT_MAX : isText) return DISP_E_OVERFLOW;
        out.vt = VT_R4;
        out.fltVal = static_cast<float>(real);
        return S_OK;
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // as well.
    case VT_DATE:
        // Years 100 to 9999.
        if (!(real >= -657434.0 && real < 2958466.0)) return DISP_E_OVERFLOW;
        out.vt = VT_DATE;
        out.date = real;
        return S_OK;
    default:
        return DISP_E_BADVARTYPE;
    }
}

// Currency passes this check as a scalar, so asking for it from another type yields
// DISP_E_TYPEMISMATCH from Convert and not DISP_E_BADVARTYPE.
bool IsValidTarget(VARTYPE type)
{
    return type == VT_EMPTY || type == VT_NULL || type == VT_VARIANT || IsScalarType(type);
}

} // namespace

extern "C" {

// Overwrites without releasing anything. Use it on raw storage or on a value whose ownership has
// moved elsewhere; a variant that still owns something needs VariantClear.
void VariantInit(VARIANT* v)
{
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

// The variant must have been initialised, since vt decides what is freed. An unknown vt is
// reported and the variant left untouched.
HRESULT VariantClear(VARIANT* v)
{
    if (!v) return E_INVALIDARG;
    if (!IsValidType(v->vt)) return DISP_E_BADVARTYPE;
    // By-reference values belong to whoever filled them in.
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal) {
        v->punkVal->Release();
    }
    // Resetting to EMPTY makes a second clear harmless and leaves no stale pointer behind.
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source)
{
    if (!destination || !source) return E_INVALIDARG;
    if (destination == source) return S_OK;
    if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    // The copy is made before the destination is cleared, so running out of memory leaves the old
    // value in place. It also keeps the source readable if clearing the destination would release
    // it.
    if (HRESULT hr = CopyRaw(copy, *source); FAILED(hr)) return hr;
    if (HRESULT hr = VariantClear(destination); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *destination = copy;
    return S_OK;
}

// Differs from VariantCopy only for by-reference sources: there the result owns the value itself
// and not a borrowed pointer.
HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source)
{
    if (!destination || !source) return E_INVALIDARG;
    if (!(source->vt & VT_BYREF)) return VariantCopy(destination, source);
    if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    // As the copy is complete before the clear, the source may refer to the destination itself.
    if (HRESULT hr = CopyReferenced(copy, *source); FAILED(hr)) return hr;
    if (HRESULT hr = VariantClear(destination); FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *destination = copy;
    return S_OK;
}

// Resolves a reference into a temporary, converts into a second temporary, and only then replaces
// the destination. Up to that last step a failure leaves the destination as it was. Of the flags,
// only VARIANT_ALPHABOOL is looked at.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE type)
{
    if (!destination || !source) return E_INVALIDARG;
    if (!IsValidType(source->vt)) return DISP_E_BADVARTYPE;
    if (type & VT_BYREF) return DISP_E_TYPEMISMATCH;
    if (!IsValidTarget(type)) return DISP_E_BADVARTYPE;

    // The source is read in full before the destination, which may be the same variant, changes.
    VARIANT referenced;
    VariantInit(&referenced);
    const VARIANT* value = source;
    if (source->vt & VT_BYREF) {
        if (HRESULT hr = CopyReferenced(referenced, *source); FAILED(hr)) return hr;
        value = &referenced;
    }
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Convert(*value, flags, type, result);
    // The result holds its own text or reference by now, so the resolved copy can go on success
    // and failure alike. It is EMPTY when the source was not by reference.
    VariantClear(&referenced);
    if (FAILED(hr)) return hr;
    if (HRESULT cleared = VariantClear(destination); FAILED(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    *destination = result;
    return S_OK;
}

} // extern "C"

namespace lz {

Variant::Variant(const Variant& other)
{
    // VariantCopy clears its destination first, so value_ must hold a valid type before the call.
    VariantInit(&value_);
    (void)VariantCopy(&value_, &other.value_); // out of memory leaves it empty
}

Variant& Variant::operator=(const Variant& other)
{
    // The result is dropped: if the copy fails, this variant keeps its previous value.
    // std::addressof is needed because operator& is deleted.
    if (this != std::addressof(other)) (void)VariantCopy(&value_, &other.value_);
    return *this;
}

// Moves the bits and resets the source, so one owner remains and no text is copied or reference
// counted.
Variant::Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }

Variant& Variant::operator=(Variant&& other) noexcept
{
    // Without the self check, clearing value_ would destroy the very value about to be moved.
    if (this != std::addressof(other)) {
        VariantClear(&value_);
        value_ = other.value_;
        VariantInit(&other.value_);
    }
    return *this;
}

Variant Variant::I4(LONG value)
{
    Variant v;
    v.value_.vt = VT_I4;
    v.value_.lVal = value;
    return v;
}

Variant Variant::I2(SHORT value)
{
    Variant v;
    v.value_.vt = VT_I2;
    v.value_.iVal = value;
    return v;
}

Variant Variant::R8(double value)
{
    Variant v;
    v.value_.vt = VT_R8;
    v.value_.dblVal = value;
    return v;
}

Variant Variant::Bool(bool value)
{
    Variant v;
    v.value_.vt = VT_BOOL;
    v.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::Date(DATE value)
{
    Variant v;
    v.value_.vt = VT_DATE;
    v.value_.date = value;
    return v;
}

// The type is set only once the allocation has succeeded, so on failure the result is EMPTY and
// not a null text. The length is passed on, which keeps embedded nulls.
Variant Variant::Text(std::u16string_view text)
{
    Variant v;
    v.value_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (v.value_.bstrVal) v.value_.vt = VT_BSTR;
    return v;
}

Variant Variant::Error(SCODE code)
{
    Variant v;
    v.value_.vt = VT_ERROR;
    v.value_.scode = code;
    return v;
}

Variant Variant::Null()
{
    Variant v;
    v.value_.vt = VT_NULL;
    return v;
}

// A null object is allowed and gives a VT_DISPATCH variant holding null. Otherwise the reference
// added here is the one the destructor releases.
Variant Variant::Dispatch(IDispatch* object)
{
    Variant v;
    v.value_.vt = VT_DISPATCH;
    v.value_.pdispVal = object;
    if (object) object->AddRef();
    return v;
}

Variant Variant::Unknown(IUnknown* object)
{
    Variant v;
    v.value_.vt = VT_UNKNOWN;
    v.value_.punkVal = object;
    if (object) object->AddRef();
    return v;
}

// Adds no reference and copies no text. Resetting raw is what prevents the value from being
// released twice.
Variant Variant::Attach(VARIANT& raw)
{
    Variant v;
    v.value_ = raw;
    VariantInit(&raw);
    return v;
}

// The old value is cleared first because a callee filling an output parameter overwrites the slot
// without releasing it.
VARIANT* Variant::out()
{
    VariantClear(&value_);
    return &value_;
}

// The caller becomes the owner and must pass the result to VariantClear or Attach, or its text or
// reference leaks.
VARIANT Variant::detach()
{
    VARIANT raw = value_;
    VariantInit(&value_);
    return raw;
}

} // namespace lz
