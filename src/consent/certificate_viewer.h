// The platform's certificate viewer, loaded by name for each showing.
#pragma once

#include "platform/base/types.h"
#include "platform/crypt/certificate/certificate_context.h"

namespace lz {

inline constexpr char16_t kCertificateViewerLibrary[] = u"CryptUI.dll";
inline constexpr char16_t kCertificateViewerTitle[] = u"证书信息";

// Shows the certificate read-only, owned by OwnerWindow, and returns once the user
// closed it. E_POINTER without a certificate; when the viewer's library or its
// entry point is missing, the platform's last error as a result, nothing shown.
[[nodiscard]] HRESULT ViewCertificate(PCCERT_CONTEXT certificate) noexcept;

// The same with the viewer taken from another library.
[[nodiscard]] HRESULT ViewCertificate(PCCERT_CONTEXT certificate, const char16_t* library) noexcept;

} // namespace lz
