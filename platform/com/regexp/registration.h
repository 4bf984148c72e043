// Registering the component: its class and ProgIDs from the registration script
// among its resources, and its type library.
#pragma once

#include "platform/base/types.h"

namespace lz::regexp {

// The script's code ends the call when it fails; otherwise the type library
// registration's result.
[[nodiscard]] HRESULT RegisterComponent();
// Removes what RegisterComponent wrote, as far as it is there; always S_OK.
[[nodiscard]] HRESULT UnregisterComponent();

} // namespace lz::regexp
