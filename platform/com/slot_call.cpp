/*
 * Makes a call through an object's function table when the argument types are known only at run
 * time, by describing the call to libffi. FfiType maps each CallType to a libffi type, taking the
 * struct description for by-value variants from VariantType. CallSlot puts the object pointer
 * before the caller's arguments and prepares and makes the call. No value is converted on the way,
 * so each entry of values must already address storage of the listed type.
 */
#include "platform/com/slot_call.h"

#include "platform/com/variant.h"

#include <ffi.h>

#include <vector>

namespace lz::typelib {
namespace {

// Our VARIANT as the platform's ABI sees it: four 16-bit words and one 64-bit union.
ffi_type* VariantType()
{
    static ffi_type* elements[] = {&ffi_type_uint16, &ffi_type_uint16, &ffi_type_uint16, &ffi_type_uint16,
                                   &ffi_type_uint64, nullptr};
    static ffi_type variant{0, 0, FFI_TYPE_STRUCT, elements};
    // Layout is computed once by a first preparation, so that later calls from
    // several threads only read it.
    static const bool laidOut = [] {
        ffi_cif cif;
        ffi_type* arguments[] = {&variant};
        return ffi_prep_cif(&cif, FFI_DEFAULT_ABI, 1, &ffi_type_void, arguments) == FFI_OK;
    }();
    static_assert(sizeof(VARIANT) == 16);
    return laidOut ? &variant : nullptr;
}

ffi_type* FfiType(CallType type)
{
    switch (type) {
    case CallType::Pointer: return &ffi_type_pointer;
    case CallType::Int32: return &ffi_type_sint32;
    case CallType::Int16: return &ffi_type_sint16;
    case CallType::Double: return &ffi_type_double;
    case CallType::Variant: return VariantType();
    }
    return &ffi_type_pointer;
}

} // namespace

HRESULT CallSlot(void* object, unsigned slot, std::span<const CallType> types, std::span<void* const> values)
{
    if (!object || types.size() != values.size()) return E_INVALIDARG;
    std::vector<ffi_type*> argumentTypes;
    std::vector<void*> argumentValues;
    argumentTypes.reserve(types.size() + 1);
    argumentValues.reserve(types.size() + 1);
    argumentTypes.push_back(&ffi_type_pointer);
    // libffi wants the address of each argument's storage, so the object pointer goes in by the
    // address of this parameter.
    argumentValues.push_back(&object);
    for (std::size_t i = 0; i < types.size(); ++i) {
        ffi_type* type = FfiType(types[i]);
        if (!type) return E_UNEXPECTED;
        argumentTypes.push_back(type);
        argumentValues.push_back(values[i]);
    }
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(argumentTypes.size()), &ffi_type_sint32,
                     argumentTypes.data()) != FFI_OK)
        return E_UNEXPECTED;
    void* const* table = *static_cast<void* const* const*>(object);
    // libffi widens integer results narrower than a register to ffi_arg, so a 32-bit variable
    // would be overrun; the last line narrows the result back.
    ffi_arg returned = 0;
    ffi_call(&cif, reinterpret_cast<void (*)()>(table[slot]), &returned, argumentValues.data());
    return static_cast<HRESULT>(static_cast<std::int32_t>(returned));
}

} // namespace lz::typelib
