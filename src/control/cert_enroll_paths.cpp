// The enrollment object's path dialogs: they hand back the path of a PKCS#12 file
// to import or to write, without touching the file.
#include "src/control/cert_enroll.h"

#include "src/consent/file_picker.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/error_report.h"
#include "src/foundation/member_guard.h"

#include <string>

namespace lz {
namespace {

// The dialog is shown also for an empty name.
[[nodiscard]] HRESULT AskForPath(FileProfile profile, BSTR name, BSTR* filepath)
{
    if (!filepath) return E_POINTER;
    *filepath = nullptr;
    return GuardMember([&] {
        const PickedFile picked = PickFile(profile, NarrowAnsiText(name));
        switch (picked.outcome) {
        case PickedFile::Outcome::Chosen: *filepath = WidenAnsi(picked.path.c_str()).detach(); return S_OK;
        case PickedFile::Outcome::Cancelled: return ReportUserCanceled(CLSID_CertEnroll);
        case PickedFile::Outcome::Failed: break;
        }
        return ResultFromPlatformError(picked.error);
    });
}

} // namespace

HRESULT CertEnroll::GetImportPath(BSTR bstrfilename, BSTR* filepath)
{
    return AskForPath(FileProfile::EnrollOpen, bstrfilename, filepath);
}

HRESULT CertEnroll::GetExportPath(BSTR bstrfilename, BSTR* filepath)
{
    return AskForPath(FileProfile::EnrollSave, bstrfilename, filepath);
}

} // namespace lz
