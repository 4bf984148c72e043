// The WScript object: Echo, Arguments, Quit, ScriptName and ScriptFullName.
#pragma once

#include "host/host_state.h"

namespace lz::host {

void InstallWScript(HostState& host);

} // namespace lz::host
