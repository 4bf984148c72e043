// Calls an interface member through its table slot with libffi, as the platform's
// dispatch does: `this` first, then the arguments by value, result an HRESULT.
#pragma once

#include "platform/base/types.h"

#include <span>

namespace lz::typelib {

enum class CallType {
    Pointer, // BSTR, interface and out pointers
    Int32,   // I4, INT, enumerations, SCODE
    Int16,   // I2, VARIANT_BOOL
    Double,  // R8, DATE
    Variant, // VARIANT by value (16 bytes)
};

// values[i] points at the storage of argument i, whose type is types[i].
[[nodiscard]] HRESULT CallSlot(void* object, unsigned slot, std::span<const CallType> types,
                               std::span<void* const> values);

} // namespace lz::typelib
