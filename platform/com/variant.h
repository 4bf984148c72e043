// Automation variants and their owner.
#pragma once

#include "platform/base/bstr.h"
#include "platform/base/types.h"

struct IUnknown;
struct IDispatch;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_USERDEFINED = 29,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        std::int64_t llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        INT intVal;
        UINT uintVal;
        ULONG ulVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        INT* pintVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// VariantChangeType flags.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;

extern "C" {
LZAPI void VariantInit(VARIANT* v);
LZAPI HRESULT VariantClear(VARIANT* v);
LZAPI HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Follows VT_BYREF and VT_VARIANT|VT_BYREF to the value itself.
LZAPI HRESULT VariantCopyInd(VARIANT* destination, const VARIANT* source);
// Converts between the scalar types, texts and objects the automation rules allow:
// numbers to I2, I4, R8, BOOL, DATE and text; text to number, BOOL and DATE where it
// parses; an object to its default value is not supported (DISP_E_TYPEMISMATCH).
// Failures: DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_BADVARTYPE.
LZAPI HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE type);
}

namespace lz {

// Owns one VARIANT and clears it when destroyed.
class LZAPI Variant {
public:
    Variant() { VariantInit(&value_); }
    Variant(const Variant& other);
    Variant& operator=(const Variant& other);
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant&& other) noexcept;
    ~Variant() { VariantClear(&value_); }

    static Variant I4(LONG value);
    static Variant I2(SHORT value);
    static Variant R8(double value);
    static Variant Bool(bool value);
    static Variant Date(DATE value);
    static Variant Text(std::u16string_view text);
    static Variant Text(const Bstr& text) { return Text(text.view()); }
    static Variant Error(SCODE code);
    static Variant Null();
    static Variant Dispatch(IDispatch* object); // adds a reference
    static Variant Unknown(IUnknown* object);   // adds a reference
    // Takes ownership of a filled VARIANT, which is left empty.
    static Variant Attach(VARIANT& raw);

    VARIANT* get() { return &value_; }
    const VARIANT* get() const { return &value_; }
    VARIANT* operator&() = delete;
    VARTYPE type() const { return value_.vt; }
    // Clears the value and hands out the slot for an output parameter.
    VARIANT* out();
    VARIANT detach();

private:
    VARIANT value_;
};

} // namespace lz
