// `new Enumerator(collection)`: walks a collection's _NewEnum (IEnumVARIANT)
// with atEnd(), moveNext(), item() and moveFirst().
#pragma once

#include "host/host_state.h"

namespace lz::host {

void InstallEnumerator(HostState& host);

} // namespace lz::host
