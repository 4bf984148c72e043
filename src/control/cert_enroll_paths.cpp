// The enrollment object's path dialogs: they hand back the path of a PKCS#12 file
// to import or to write, without touching the file.
#include "src/control/cert_enroll.h"

#include "src/consent/file_picker.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/module_member_guard.h"

#include <string>

namespace lz {
namespace {

// The dialog is shown also for an empty name.
[[nodiscard]] HRESULT AskForPath(FileProfile profile, BSTR name, BSTR* filepath)
{
    if (!filepath) return E_POINTER;
    *filepath = nullptr;
    return GuardMember(
        [&] { return PickedPathResult(PickFile(profile, NarrowAnsiText(name)), CLSID_CertEnroll, filepath); });
}

} // namespace

HRESULT CertEnroll::GetImportPath(BSTR bstrfilename, BSTR* filepath) noexcept
{
    return AskForPath(FileProfile::EnrollOpen, bstrfilename, filepath);
}

HRESULT CertEnroll::GetExportPath(BSTR bstrfilename, BSTR* filepath) noexcept
{
    return AskForPath(FileProfile::EnrollSave, bstrfilename, filepath);
}

} // namespace lz
