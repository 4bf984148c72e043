// Value types and data as the tool reads them from the command line and prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace lzreg {

std::string TypeName(DWORD type);
// REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE.
std::optional<DWORD> ParseType(std::string_view name);

// The data of a value of type from its text on the command line: text for the string
// types ("\0" separates the strings of REG_MULTI_SZ), a decimal or 0x number, hex digits
// for REG_BINARY. Nothing, with a reason, when the text does not fit the type.
std::optional<std::vector<BYTE>> ParseData(DWORD type, std::string_view text, std::string& reason);

// One line of "query": the data in readable form.
std::string DisplayData(DWORD type, const std::vector<BYTE>& data);
// One line of "export": "name"=data, @ for the default value.
std::string ExportLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data);

} // namespace lzreg
