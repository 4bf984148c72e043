// Checking the certificate's chain on this machine.
#include "src/control/certificate.h"

namespace lz {

HRESULT Certificate::Verify(LONG checkCRL, LONG* ret) noexcept { return E_NOTIMPL; }

} // namespace lz
