// Posting an error record for the scripting caller.
#pragma once

#include "platform/base/types.h"
#include "src/foundation/result_codes.h"

namespace lz {

// Posts a record whose description is the narrow text (ANSI code page) widened,
// whose source is the ProgID registered for the reporting class (none when the
// class has no ProgID) and whose interface identifier is GUID_NULL. An absent text
// becomes "Unknown Error" and then a zero code becomes 0x80040000. Returns the
// code, or DISP_E_EXCEPTION for a zero code. A record that cannot be created or
// posted leaves the result unchanged.
[[nodiscard]] HRESULT ReportError(REFCLSID reportingClass, const char* text, HRESULT code) noexcept;

// The same with the given interface identifier in the record.
[[nodiscard]] HRESULT ReportError(REFCLSID reportingClass, REFIID recordInterface, const char* text,
                                  HRESULT code) noexcept;

// The user declined a confirmation or cancelled a file dialog.
[[nodiscard]] inline HRESULT ReportUserCanceled(REFCLSID reportingClass) noexcept
{
    return ReportError(reportingClass, "User canceled", E_USER_CANCELED);
}

// The enrollment form: the description is "%04d:%s:0x%08x(%08x)" of the site
// number, the text, the code and the platform error (at most 1023 bytes), posted
// for the enrollment class with the enrollment interface's identifier. The class
// and interface are those of the enrollment object, passed by its subsystem.
[[nodiscard]] HRESULT ReportEnrollError(REFCLSID enrollClass, REFIID enrollInterface, HRESULT code,
                                        const char* text, int site, DWORD platformError) noexcept;

} // namespace lz
