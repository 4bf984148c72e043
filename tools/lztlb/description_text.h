// Text forms of type information, written in the interface description's own syntax.
#pragma once

#include "platform/com/interfaces.h"

#include <string>

namespace lz::tlb {

std::string GuidText(REFGUID guid);
std::string TypeText(ITypeInfo* info, const TYPEDESC& type);
// "[in, optional, defaultvalue(4)] OPTION opt"
std::string ParamText(ITypeInfo* info, const ELEMDESC& param, const std::string& name);
// "0x60020008 propget KeyUsage([out, retval] KEY_USAGE_TYPE* pVal)"
std::string MemberText(ITypeInfo* info, const FUNCDESC& function);
std::string TypeFlagsText(WORD flags);

} // namespace lz::tlb
