// p11-kit's module files read without loading a module, and the cheap checks that
// tell when a module's tokens cannot be there, so that a process with no token
// never maps a card stack's libraries.
#pragma once

#include "platform/base/types.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lz::crypt::token {

// The options of one p11-kit configuration file ("name: value" lines, '#'
// comments); later lines win, as in p11-kit.
LZAPI std::map<std::string, std::string> ParseModuleOptions(std::string_view text);

struct ModuleFile {
    std::string name;     // the file's name without ".module"
    std::string library;  // its "module:" value
    bool trust = false;   // "trust-policy: yes"
};

// The modules p11-kit would load in this program: the package, system and user
// folders, a user file replacing the system one of its name, enable-in/disable-in
// applied. Empty when none can be read (then nothing is known).
std::vector<ModuleFile> RegisteredModuleFiles();

// Whether a token of the module may be present now: false only when a check that
// cannot be wrong says none is (an empty SoftHSM2 token folder, no pcscd socket
// for OpenSC). Unknown modules may always have one.
bool TokensMayBePresent(const ModuleFile& module);

} // namespace lz::crypt::token
