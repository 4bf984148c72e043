// Posting an enrollment failure: site number, code, text and platform error.
#pragma once

#include "platform/base/types.h"

#include <string_view>

namespace lz {

// One failure site of the enrollment members. The texts are Chinese; they are
// posted in the GBK code page, as every enrollment description is.
struct EnrollSite {
    int site;
    HRESULT code;
    std::u16string_view text;
};

// ReportEnrollError for the enrollment class and interface: the description
// "%04d:%s:0x%08x(%08x)" of the site, its text, its code and platformError.
// Returns the site's code.
[[nodiscard]] HRESULT ReportEnrollFailure(const EnrollSite& site, DWORD platformError) noexcept;

// The same after handing Trace, at the site's number less one, the longer text
// that names the failing call with traceValue (its error, the registry's result or
// the value type found). The sink discards its texts, so they stay in the source's
// own encoding.
[[nodiscard]] HRESULT FailAtSite(const EnrollSite& site, const char* traceFormat, DWORD traceValue,
                                 DWORD platformError) noexcept;
// With the platform's last error as the trace value and the platform error.
[[nodiscard]] HRESULT FailAtSiteWithLastError(const EnrollSite& site, const char* traceFormat) noexcept;

} // namespace lz
