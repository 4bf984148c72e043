// The class object of RegExp, the only class the component serves.
#pragma once

#include "platform/com/interfaces.h"

namespace lz::regexp {

// DllGetClassObject: CLASS_E_CLASSNOTAVAILABLE for any class but RegExp.
[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** result);

} // namespace lz::regexp
