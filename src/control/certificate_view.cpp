// The certificate object's View: the platform's certificate viewer.
#include "src/control/certificate.h"

#include "src/consent/certificate_viewer.h"

namespace lz {

HRESULT Certificate::View() noexcept { return ViewCertificate(Context()); }

} // namespace lz
