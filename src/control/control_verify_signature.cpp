// Verifying detached signatures and finding their signer.
#include "src/control/control.h"

namespace lz {

HRESULT Control::VerifySignature(BSTR msg, BSTR sign, OPTION opt, ICertificate** signers) noexcept { return E_NOTIMPL; }

} // namespace lz
