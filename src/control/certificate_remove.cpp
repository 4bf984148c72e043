// Removing the certificate from its store.
#include "src/control/certificate.h"

namespace lz {

HRESULT Certificate::Remove() { return E_NOTIMPL; }
HRESULT Certificate::RemoveEx(VARIANT_BOOL bFlag) { return E_NOTIMPL; }

} // namespace lz
