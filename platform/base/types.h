// Scalar types, result codes and identifiers of the component model.
#pragma once

#include <cstdint>
#include <cstddef>

#if defined(LZ_BUILDING_PLATFORM)
// In a build of the platform itself this keeps a symbol exported even when the compiler is told to
// hide symbols by default. Other builds see plain declarations.
#define LZAPI __attribute__((visibility("default")))
#else
#define LZAPI
#endif

// Interfaces and their methods use the platform's default calling convention.
#define STDMETHODCALLTYPE
// The return type is part of the macro, so a declaration continues with the function's name. C
// linkage keeps that name unmangled, which also rules out overloads.
#define STDAPI extern "C" LZAPI HRESULT

using HRESULT = std::int32_t;
using SCODE = HRESULT;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using INT = int;
using UINT = unsigned int;
using BOOL = int;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DATE = double;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
// A BSTR points at the first character; a 32-bit byte count precedes it and a
// zero unit follows it, so embedded zero characters survive.
using BSTR = OLECHAR*;

// All 16 bits are set, so a bitwise NOT turns it into VARIANT_FALSE and back; with 1 it would give
// -2, which still counts as true. Do not mix it with TRUE, which is 1.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
// Any nonzero BOOL counts as true, so test against FALSE rather than for equality with TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The sign bit alone marks failure, so S_FALSE passes as success. Code that must tell it from S_OK
// has to compare the value.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// The failure codes do not fit a signed 32-bit literal; the cast keeps their bits, so 0x80004005
// becomes -2147467259.
constexpr HRESULT MakeHresult(std::uint32_t value) { return static_cast<HRESULT>(value); }
// A plain system error number as a failure code (the platform's HRESULT_FROM_WIN32).
constexpr HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    // Zero and values with the top bit set pass unchanged: ERROR_SUCCESS stays S_OK, and an
    // E_OUTOFMEMORY carried in a DWORD is not wrapped twice. Other numbers keep their low 16 bits,
    // so ERROR_FILE_NOT_FOUND (2) becomes 0x80070002.
    return static_cast<HRESULT>(error) <= 0 ? static_cast<HRESULT>(error)
                                             : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
// Equal to HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED). E_HANDLE, E_OUTOFMEMORY and E_INVALIDARG match
// errors 6, 14 and 87 in the same way, so either spelling compares equal.
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = MakeHresult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = MakeHresult(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = MakeHresult(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = MakeHresult(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = MakeHresult(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = MakeHresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = MakeHresult(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = MakeHresult(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = MakeHresult(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = MakeHresult(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = MakeHresult(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = MakeHresult(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = MakeHresult(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = MakeHresult(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = MakeHresult(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = MakeHresult(0x8002801D);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = MakeHresult(0x80029C4A);
constexpr HRESULT TYPE_E_INVALIDSTATE = MakeHresult(0x80028029);
constexpr HRESULT TYPE_E_REGISTRYACCESS = MakeHresult(0x8002801C);

// Sixteen bytes without padding. The first three fields are integers in the machine's byte order
// while Data4 holds bytes in text order, so on a little-endian machine the raw memory does not
// read like the text form.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Compares the fields one by one, since memcmp cannot be used in a constant expression.
constexpr bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
constexpr bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
constexpr bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr LCID LOCALE_NEUTRAL = 0;

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time (braces optional).
namespace lz::detail {
// A throw cannot be part of a constant expression, so a bad digit in a constexpr GUID stops the
// build. In a call made at run time it is an ordinary exception of type const char*.
constexpr std::uint32_t HexValue(char c)
{
    return c >= '0' && c <= '9' ? static_cast<std::uint32_t>(c - '0')
         : c >= 'a' && c <= 'f' ? static_cast<std::uint32_t>(c - 'a' + 10)
         : c >= 'A' && c <= 'F' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                : throw "bad hexadecimal digit in GUID";
}
// Reads exactly the given number of digits, most significant first: "1F" gives 1 * 16 + 15 = 31.
// Eight digits are the most that fit the result.
constexpr std::uint32_t HexField(const char* s, int digits)
{
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = v * 16 + HexValue(s[i]);
    return v;
}
} // namespace lz::detail

// The text must hold all 36 characters after the optional brace. Fields are read at fixed offsets;
// the hyphens at 8, 13, 18 and 23 and a closing brace are skipped without being checked.
constexpr GUID MakeGuid(const char* text)
{
    const char* s = text[0] == '{' ? text + 1 : text;
    GUID g{};
    g.Data1 = lz::detail::HexField(s, 8);
    g.Data2 = static_cast<std::uint16_t>(lz::detail::HexField(s + 9, 4));
    g.Data3 = static_cast<std::uint16_t>(lz::detail::HexField(s + 14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(lz::detail::HexField(s + 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(lz::detail::HexField(s + 21, 2));
    // The last twelve digits, at offsets 24 to 35, fill Data4[2] to Data4[7].
    for (std::size_t i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(lz::detail::HexField(s + 24 + 2 * i, 2));
    return g;
}
