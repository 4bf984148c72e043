// The viewer's entry point: the settings become a read-only window of fields.
#include "platform/cryptui/cryptui.h"

#include "platform/base/lasterror.h"
#include "platform/base/member_guard.h"
#include "platform/cryptui/certificate_fields.h"
#include "platform/ui/backend.h"

#include <new>

extern "C" BOOL CryptUIDlgViewCertificateW(PCCRYPTUI_VIEWCERTIFICATE_STRUCTW settings, BOOL* propertiesChanged)
{
    // Set before any check, so the caller reads a defined value on the failing returns too.
    if (propertiesChanged) *propertiesChanged = FALSE;
    // FieldsOf dereferences pCertInfo without testing it, so a context lacking it has to be turned
    // away here.
    if (!settings || !settings->pCertContext || !settings->pCertContext->pCertInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The settings are captured by reference and used only during this call; the request is built
    // inside the guarded lambda.
    return lz::GuardLastError<BOOL>(FALSE, [&]() -> BOOL {
        lz::ui::CertificateViewRequest request;
        request.owner = settings->hwndParent;
        request.title = settings->szTitle ? settings->szTitle : u"Certificate";
        request.flags = settings->dwFlags;
        request.fields = lz::cryptui::FieldsOf(settings->pCertContext);
        return lz::ui::ActiveBackend().ShowCertificate(request) ? TRUE : FALSE;
    });
}
