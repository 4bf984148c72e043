/*
 * Supplies readable text for a result code when a failed call left no description of its own.
 * StandardErrorText searches a fixed table and falls back to the number as HexCode formats it.
 * Neither function keeps state, and both return strings of their own.
 */
#include "host/error_text.h"

#include <cstdio>

namespace lz::host {

namespace {

struct KnownText {
    HRESULT code;
    const char16_t* text;
};

// Searched from the top, so a code listed twice would show its first text. The last three entries
// are codes the host itself raises.
constexpr KnownText kTexts[] = {
    {E_NOTIMPL, u"Not implemented"},
    {E_NOINTERFACE, u"No such interface supported"},
    {E_POINTER, u"Invalid pointer"},
    {E_ABORT, u"Operation aborted"},
    {E_FAIL, u"Unspecified error"},
    {E_UNEXPECTED, u"Catastrophic failure"},
    {E_ACCESSDENIED, u"Access is denied"},
    {E_HANDLE, u"Invalid handle"},
    {E_OUTOFMEMORY, u"Out of memory"},
    {E_INVALIDARG, u"The parameter is incorrect"},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation"},
    {CLASS_E_CLASSNOTAVAILABLE, u"Class not available"},
    {REGDB_E_READREGDB, u"Could not read key from registry"},
    {REGDB_E_CLASSNOTREG, u"Class not registered"},
    {CO_E_CLASSSTRING, u"Invalid class string"},
    {CO_E_DLLNOTFOUND, u"Module for class not found"},
    {CO_E_ERRORINDLL, u"Error in the module"},
    {DISP_E_UNKNOWNINTERFACE, u"Unknown interface"},
    {DISP_E_MEMBERNOTFOUND, u"Member not found"},
    {DISP_E_PARAMNOTFOUND, u"Parameter not found"},
    {DISP_E_TYPEMISMATCH, u"Type mismatch"},
    {DISP_E_UNKNOWNNAME, u"Unknown name"},
    {DISP_E_NONAMEDARGS, u"No named arguments"},
    {DISP_E_BADVARTYPE, u"Bad variable type"},
    {DISP_E_EXCEPTION, u"Exception occurred"},
    {DISP_E_OVERFLOW, u"Out of present range"},
    {DISP_E_BADINDEX, u"Invalid index"},
    {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters"},
    {DISP_E_PARAMNOTOPTIONAL, u"Parameter not optional"},
    {TYPE_E_LIBNOTREGISTERED, u"Library not registered"},
    {TYPE_E_ELEMENTNOTFOUND, u"Element not found"},
    {TYPE_E_CANTLOADLIBRARY, u"Error loading type library"},
    {kSubscriptOutOfRange, u"Subscript out of range"},
    {kObjectNotCollection, u"Object not a collection"},
    {kActionNotSupported, u"Object doesn't support this action"},
};

} // namespace

// The cast to unsigned makes a failure code, negative as an HRESULT, print as its bit pattern:
// E_FAIL gives "0x80004005". The text takes 10 characters and a terminator, which fits the buffer.
std::string HexCode(HRESULT code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// A code missing from the table still yields text: kUndefinedIdentifier becomes "Error
// 0x800A1391".
std::u16string StandardErrorText(HRESULT code)
{
    for (const KnownText& known : kTexts)
        if (known.code == code) return known.text;
    const std::string hex = "Error " + HexCode(code);
    // Widening char by char is correct here because the text is pure ASCII.
    return {hex.begin(), hex.end()};
}

} // namespace lz::host
