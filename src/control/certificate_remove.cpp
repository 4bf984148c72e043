// Removing the certificate from its store.
#include "src/control/certificate.h"

namespace lz {

HRESULT Certificate::Remove() noexcept { return E_NOTIMPL; }
HRESULT Certificate::RemoveEx(VARIANT_BOOL bFlag) noexcept { return E_NOTIMPL; }

} // namespace lz
