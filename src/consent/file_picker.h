// The open and save file dialogs through which the user chooses PKCS#12 files and
// files to sign, each with its fixed profile.
#pragma once

#include "platform/base/types.h"

#include <string>
#include <string_view>

namespace lz {

enum class FileProfile {
    BackupSave, // the certificate's PKCS#12 export and the control's GetExportPath
    EnrollSave, // the enrollment object's GetExportPath
    EnrollOpen, // the enrollment object's GetImportPath
    ImportOpen, // the control's PKCS#12 import and check: the only UTF-16 profile
    SignOpen,   // file signing
};

struct PickedFile {
    enum class Outcome { Chosen, Cancelled, Failed };
    Outcome outcome = Outcome::Cancelled;
    // The chosen path: ANSI code page text for the narrow profiles, UTF-16 for
    // ImportOpen.
    std::string path;
    std::u16string widePath;
    // The dialog error code when failed.
    DWORD error = 0;
    // The dialog was shown a second time with a larger buffer.
    bool shownTwice = false;
};

// Shows the profile's dialog with the initial name (ANSI code page) in its name
// buffer. A narrow dialog that reports its buffer too small is shown once more
// with the buffer it asked for.
PickedFile PickFile(FileProfile profile, std::string_view initialName = {});

// What a member that only asks for a path returns for the dialog's outcome: the
// chosen path widened into filepath; a cancel as the refusal with its record for
// the caller's class; a dialog error code as a failure without a record.
[[nodiscard]] HRESULT PickedPathResult(const PickedFile& picked, REFCLSID reportingClass, BSTR* filepath);

} // namespace lz
