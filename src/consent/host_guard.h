// The host guard: whether the process hosting the module is a web browser, which
// window may own a prompt, and whether a guarded operation must ask the user.
#pragma once

#include "platform/ui/window.h"

#include <string_view>

namespace lz {

// True when the executable of the hosting process has the name of a known
// browser. Worked out once per process: the executable does not change.
bool IsBrowserHost();

// The browser test on one executable path, as IsBrowserHost applies it to the
// process's own.
bool IsBrowserExecutable(std::u16string_view executablePath);

// The foreground window when this process owns it, otherwise none: a prompt never
// attaches itself to another program's window.
HWND OwnerWindow();

// A browser host, or a host that declared (through the safety options) that it
// scripts the objects on behalf of untrusted content.
bool ConsentRequired();

} // namespace lz
