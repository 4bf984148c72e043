// Registration scripts: a tree of registry keys and values in the registry-script
// language, written at registration and removed again at unregistration.
//
//   HKCR
//   {
//       Sample.Thing.1 = s 'Thing Class'
//       {
//           CLSID = s '%CLSID%'
//       }
//       NoRemove CLSID
//       {
//           ForceRemove %CLSID% = s 'Thing Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Names and texts are bare words or quoted with apostrophes ('' stands for one);
// `s` gives a text (REG_SZ), `d` a number (REG_DWORD, decimal or 0x hexadecimal).
// A key marked ForceRemove is deleted with its subtree before it is written; a
// key marked NoRemove is never deleted (only what the script lists below it is);
// a key marked Delete is deleted at registration and left alone at removal.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/registry/registry.h"

namespace lz {

enum class RegistrarMode { Register, Unregister };

// "%NAME%" in a script is replaced by the text mapped to NAME; "%%" stands for "%".
// The texts are put in as they are, so a text going inside quotes must already
// have its apostrophes doubled (DoubleApostrophes).
using RegistrarReplacements = std::map<std::string, std::string, std::less<>>;

// Runs a script (UTF-8). Its top-level blocks name their hive (HKCR, HKCU, HKLM or
// the long names); when `root` is given every block works below that key instead.
// A script that does not parse, or names a replacement that is not in the map,
// gives E_FAIL and writes nothing. A registry failure gives HRESULT_FROM_WIN32 of
// its error number; at registration it ends the run, at removal the run goes on
// (keys that are already gone count as removed) and the first failure is returned.
[[nodiscard]] LZAPI HRESULT RunRegistrationScript(std::string_view script, RegistrarMode mode,
                                                  const RegistrarReplacements& replacements, HKEY root = nullptr);

// The text with every apostrophe doubled, for use inside a quoted script text.
LZAPI std::string DoubleApostrophes(std::string_view text);

} // namespace lz
