/*
 * Shows a certificate by filling in the dialog settings, loading the library, looking up the
 * dialog function in it and calling it. One overload does this work with a given library; the
 * other supplies the default name. Failures before the call become HRESULTs, while the dialog's
 * own result is dropped.
 */
#include "src/consent/certificate_viewer.h"

#include "platform/cryptui/cryptui.h"
#include "platform/base/lasterror.h"
#include "platform/process/module.h"
#include "src/consent/host_guard.h"
#include "src/foundation/result_codes.h"

#include <memory>
#include <type_traits>

namespace lz {
namespace {

using LibraryPtr = ModulePtr;

} // namespace

HRESULT ViewCertificate(PCCERT_CONTEXT certificate, const char16_t* library) noexcept
{
    if (!certificate) return E_POINTER;

    CRYPTUI_VIEWCERTIFICATE_STRUCTW settings{};
    settings.dwSize = sizeof settings;
    settings.hwndParent = OwnerWindow();
    settings.dwFlags = CRYPTUI_DISABLE_EDITPROPERTIES;
    settings.szTitle = kCertificateViewerTitle;
    settings.pCertContext = certificate;

    const LibraryPtr viewer(LoadLibraryW(library));
    if (!viewer) return ResultFromLastError();
    // The pointer leads into the loaded module, so viewer has to stay alive until the call has
    // returned.
    const auto show =
        reinterpret_cast<CryptUIDlgViewCertificateWProc>(GetProcAddress(viewer.get(), "CryptUIDlgViewCertificateW"));
    if (!show) return ResultFromLastError();

    // Nothing can be edited, so whether it closed normally changes nothing.
    static_cast<void>(show(&settings, nullptr));
    return S_OK;
}

HRESULT ViewCertificate(PCCERT_CONTEXT certificate) noexcept
{
    return ViewCertificate(certificate, kCertificateViewerLibrary);
}

} // namespace lz
