// The texts a script sees for result codes that come without an error record.
#pragma once

#include "platform/base/types.h"

#include <string>

namespace lz::host {

// Codes the host raises on its own, in the script language's facility.
constexpr HRESULT kSubscriptOutOfRange = MakeHresult(0x800A0009);
constexpr HRESULT kObjectNotCollection = MakeHresult(0x800A01C3);
constexpr HRESULT kActionNotSupported = MakeHresult(0x800A01BD);
// What an uncaught error of the language itself reports.
constexpr HRESULT kSyntaxError = MakeHresult(0x800A03EA);
constexpr HRESULT kUndefinedIdentifier = MakeHresult(0x800A1391);
constexpr HRESULT kObjectExpected = MakeHresult(0x800A138F);

// A short standard text for the common codes, else "Error 0xXXXXXXXX".
std::u16string StandardErrorText(HRESULT code);
// "0xXXXXXXXX", upper-case digits.
std::string HexCode(HRESULT code);

} // namespace lz::host
