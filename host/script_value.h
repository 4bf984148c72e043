// Script values and automation variants: texts, numbers (integers that fit as I4,
// others as R8), booleans, undefined (EMPTY), null, dates and objects.
#pragma once

#include "host/host_state.h"

namespace lz::host {

// Installs the helper that recognises dates and boxed values.
void InstallValueConversion(HostState& host);

[[nodiscard]] bool ToVariant(HostState& host, duk_idx_t index, Variant& value);
// Pushes the script's value for a variant.
[[nodiscard]] bool PushVariant(HostState& host, const VARIANT& value);

} // namespace lz::host
