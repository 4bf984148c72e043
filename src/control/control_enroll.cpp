// The control's CertEnroll: one enrollment object per control, made on first use.
#include "src/control/control.h"

namespace lz {

HRESULT Control::get_CertEnroll(ICertEnroll** pVal) noexcept
{
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    if (!enrollment_) {
        if (const HRESULT hr = MakeObject<CertEnroll>(enrollment_); FAILED(hr)) return hr;
    }
    *pVal = static_cast<ICertEnroll*>(enrollment_.get());
    (*pVal)->AddRef();
    return S_OK;
}

} // namespace lz
