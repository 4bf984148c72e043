// The creatable classes, in registration order: the coclasses of the interface
// description, in its order, each with the scripts that register it and its maker.
#pragma once

#include "platform/com/interfaces.h"
#include "runtime/LumenaZem.h"

#include <array>
#include <cstddef>
#include <span>

namespace lz {

struct ClassEntry {
    const CLSID* clsid;
    const char* name;                 // the coclass name, as in the type library
    std::array<WORD, 2> scripts;      // "REGISTRY" resources run for it; 0 ends the list
    HRESULT (*create)(IUnknown* outer, REFIID iid, void** result);
};

inline constexpr std::size_t kClassCount = LumenaZemLib::kCoclassCount;

const std::array<ClassEntry, kClassCount>& ClassTable();

// The index of the entry for clsid, or kClassCount when there is none.
std::size_t FindClass(REFCLSID clsid);

} // namespace lz
