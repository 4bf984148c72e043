/*
 * Posts a failure site as an enrollment error record and returns the site's code. The helpers
 * build on each other: the last-error form reads the error, FailAtSite traces it, and
 * ReportEnrollFailure converts the text and posts.
 */
#include "src/lifecycle/enroll_failure.h"

#include "platform/codepage/codepage.h"
#include "platform/base/lasterror.h"
#include "runtime/LumenaZem.h"
#include "src/foundation/error_report.h"
#include "src/foundation/trace.h"

#include <string>

namespace lz {
namespace {

constexpr UINT kGbkCodePage = 936;

std::string GbkText(std::u16string_view text)
{
    return Utf16ToAnsi(text, kGbkCodePage);
}

} // namespace

HRESULT ReportEnrollFailure(const EnrollSite& site, DWORD platformError) noexcept
{
    std::string text;
    try {
        // Conversion allocates and may throw, which must not leave a noexcept function.
        text = GbkText(site.text);
    } catch (...) {
        // Without memory for the text the record goes without it; the code stands.
    }
    return ReportEnrollError(CLSID_CertEnroll, IID_ICertEnroll, site.code, text.c_str(), site.site, platformError);
}

HRESULT FailAtSite(const EnrollSite& site, const char* traceFormat, DWORD traceValue, DWORD platformError) noexcept
{
    // Site 1059, for example, traces at 1058.
    Trace(site.site - 1, traceFormat, static_cast<unsigned>(traceValue));
    return ReportEnrollFailure(site, platformError);
}

HRESULT FailAtSiteWithLastError(const EnrollSite& site, const char* traceFormat) noexcept
{
    // Read first, before tracing or conversion can replace it.
    const DWORD error = GetLastError();
    return FailAtSite(site, traceFormat, error, error);
}

} // namespace lz
