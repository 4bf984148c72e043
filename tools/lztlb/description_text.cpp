/*
 * Turns type library structures into one-line descriptions. MemberText is the widest: it gathers a
 * function's names and help, has ParamText describe each parameter, and that in turn has TypeText
 * spell the type. The ITypeInfo passed down must be the one the descriptions came from, because
 * references to other types are resolved through it. What cannot be resolved or has no spelling
 * here appears as a marker such as "?" or "vt19" rather than as an error.
 */
#include "description_text.h"

#include "platform/com/activation.h"
#include "platform/base/bstr.h"
#include "platform/com/comptr.h"

#include <cstdio>
#include <vector>

namespace lz::tlb {
namespace {

std::string Hex(long long value)
{
    // Small and negative numbers read best in decimal.
    char text[32];
    // 255 prints as 255 and 256 as 0x100. Negative ids pass the same test, so -4 stays -4.
    std::snprintf(text, sizeof text, value < 0x100 ? "%lld" : "0x%llX", value);
    return text;
}

std::string Quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Spells only long and string defaults; other variant types show as "?".
std::string ValueText(const VARIANT& value)
{
    switch (value.vt) {
    case VT_I4: return std::to_string(value.lVal);
    case VT_BSTR: return Quoted(Bstr(value.bstrVal).utf8());
    default: return "?";
    }
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

} // namespace

std::string GuidText(REFGUID guid) { return Utf16ToUtf8(GuidToString(guid)); }

// Follows pointers by recursion, adding one star per level: a pointer to a pointer to a long
// becomes "long**".
std::string TypeText(ITypeInfo* info, const TYPEDESC& type)
{
    switch (type.vt) {
    case VT_PTR: return TypeText(info, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> target;
        Bstr name;
        // The order matters: target is set only if the first call succeeds, and || keeps the
        // second from running otherwise. On failure the reference number is shown in place of the
        // name.
        if (FAILED(info->GetRefTypeInfo(type.hreftype, target.out())) ||
            FAILED(target->GetDocumentation(MEMBERID_NIL, name.out(), nullptr, nullptr, nullptr)))
            return "?" + std::to_string(type.hreftype);
        return name.utf8();
    }
    case VT_BSTR: return "BSTR";
    case VT_I4: return "long";
    case VT_INT: return "int";
    case VT_I2: return "short";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_DATE: return "DATE";
    case VT_R8: return "double";
    case VT_VARIANT: return "VARIANT";
    // An interface pointer in its own right, so the star belongs to the name; a VT_PTR around it
    // gives "IUnknown**".
    case VT_UNKNOWN: return "IUnknown*";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_HRESULT: return "HRESULT";
    case VT_VOID: return "void";
    default: return "vt" + std::to_string(type.vt);
    }
}

std::string ParamText(ITypeInfo* info, const ELEMDESC& param, const std::string& name)
{
    const USHORT flags = param.paramdesc.wParamFlags;
    std::vector<std::string> attributes;
    if (flags & PARAMFLAG_FIN) attributes.emplace_back("in");
    if (flags & PARAMFLAG_FOUT) attributes.emplace_back("out");
    if (flags & PARAMFLAG_FRETVAL) attributes.emplace_back("retval");
    if (flags & PARAMFLAG_FOPT) attributes.emplace_back("optional");
    // The default is read through a pointer, so the flag alone is not enough to go by.
    if ((flags & PARAMFLAG_FHASDEFAULT) && param.paramdesc.pparamdescex)
        attributes.push_back("defaultvalue(" + ValueText(param.paramdesc.pparamdescex->varDefaultValue) + ")");
    std::string text = attributes.empty() ? "" : "[" + Join(attributes) + "] ";
    text += TypeText(info, param.tdesc);
    return name.empty() ? text : text + " " + name;
}

std::string MemberText(ITypeInfo* info, const FUNCDESC& function)
{
    // GetNames puts the member's own name first and the parameter names after it, hence one slot
    // more than there are parameters.
    std::vector<BSTR> names(static_cast<std::size_t>(function.cParams) + 1, nullptr);
    UINT count = 0;
    (void)info->GetNames(function.memid, names.data(), static_cast<UINT>(names.size()), &count);
    std::vector<Bstr> owned;
    // The strings GetNames returns belong to the caller; Attach hands each to a Bstr that frees
    // it. If the call failed, count is still 0 and the parameters go unnamed.
    for (UINT i = 0; i < count; ++i) owned.push_back(Bstr::Attach(names[i]));

    Bstr name;
    Bstr help;
    (void)info->GetDocumentation(function.memid, name.out(), help.out(), nullptr, nullptr);
    std::string kind = function.invkind == INVOKE_PROPERTYGET      ? "propget "
                     : function.invkind == INVOKE_PROPERTYPUT      ? "propput "
                     : function.invkind == INVOKE_PROPERTYPUTREF   ? "propputref "
                                                                   : "";
    std::vector<std::string> params;
    for (SHORT i = 0; i < function.cParams; ++i) {
        // The names of an id shared by a get and a put are the get's, so a put's
        // parameters are shown by type alone.
        const std::size_t index = static_cast<std::size_t>(i) + 1;
        const bool named = function.invkind == INVOKE_FUNC || function.invkind == INVOKE_PROPERTYGET;
        // A library may supply fewer names than parameters, so the index is checked before use.
        params.push_back(ParamText(info, function.lprgelemdescParam[i],
                                   named && index < owned.size() ? owned[index].utf8() : ""));
    }
    std::string text = Hex(function.memid) + " " + kind + name.utf8() + "(" + Join(params) + ")";
    // oVft is a byte offset into the vtable. With 8-byte pointers, offset 56 is slot 7.
    text += "  slot " + std::to_string(function.oVft / static_cast<SHORT>(sizeof(void*)));
    // The bits of FUNCFLAG_FRESTRICTED and, below, FUNCFLAG_FHIDDEN.
    if (function.wFuncFlags & 0x1) text += " restricted";
    if (function.wFuncFlags & 0x40) text += " hidden";
    if (!help.empty()) text += "  " + Quoted(help.utf8());
    return text;
}

// Flags other than these five are left out, and the result is empty when none of them is set.
std::string TypeFlagsText(WORD flags)
{
    std::vector<std::string> parts;
    if (flags & TYPEFLAG_FCANCREATE) parts.emplace_back("cancreate");
    if (flags & TYPEFLAG_FHIDDEN) parts.emplace_back("hidden");
    if (flags & TYPEFLAG_FDUAL) parts.emplace_back("dual");
    if (flags & TYPEFLAG_FNONEXTENSIBLE) parts.emplace_back("nonextensible");
    if (flags & TYPEFLAG_FOLEAUTOMATION) parts.emplace_back("oleautomation");
    return Join(parts);
}

} // namespace lz::tlb
