// The control's save-path dialog: hands back the path of a backup file to be,
// without touching the file.
#include "src/control/control.h"

#include "src/consent/file_picker.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/module_member_guard.h"

#include <string>

namespace lz {

HRESULT Control::GetExportPath(BSTR bstrfilename, BSTR* filepath) noexcept
{
    if (!filepath) return E_POINTER;
    *filepath = nullptr;
    return GuardMember([&] {
        const std::string name = NarrowAnsiText(bstrfilename);
        // No name, no dialog.
        if (name.empty()) {
            *filepath = SysAllocString(u"");
            return *filepath ? S_OK : E_OUTOFMEMORY;
        }
        return PickedPathResult(PickFile(FileProfile::BackupSave, name), CLSID_OrvakZemExt, filepath);
    });
}

} // namespace lz
