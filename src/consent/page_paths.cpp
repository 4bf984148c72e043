#include "src/consent/page_paths.h"

#include "platform/base/lasterror.h"
#include "platform/codepage/codepage.h"
#include "platform/ui/requesting_site.h"
#include "src/consent/host_guard.h"
#include "src/foundation/code_page_text.h"
#include "src/foundation/error_report.h"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace lz {

bool PagePathsGuarded()
{
    return ConsentRequired() || !ui::RequestingSite().empty();
}

HRESULT NormalisePagePath(REFCLSID reportingClass, std::string& path)
{
    namespace fs = std::filesystem;
    // Narrow paths are bytes to the library; the ANSI code page's trail bytes are
    // never '/' or '.', so the lexical steps see the same separators as the kernel.
    fs::path name(path);
    if (!name.is_absolute()) {
        // A relative name would resolve in the host's working folder, which a page
        // neither sees nor chooses.
        if (!ui::RequestingSite().empty())
            return ReportError(reportingClass, "A web page must name files by their full path",
                               ResultFromPlatformError(ERROR_BAD_PATHNAME));
        if (path.empty()) return S_OK;
        std::error_code error;
        const fs::path folder = fs::current_path(error);
        if (error) return ResultFromPlatformError(ERROR_BAD_PATHNAME);
        name = folder / name;
    }
    path = name.lexically_normal().string();
    return S_OK;
}

bool PathExists(const std::string& path)
{
    struct stat status {};
    return !path.empty() && ::lstat(AnsiPathToFileSystem(path).c_str(), &status) == 0;
}

HRESULT ConfirmPagePaths(GuardedMember member, GuardedPrompt prompt, REFCLSID reportingClass, std::string& source,
                         std::string& destination)
{
    if (!ChecksPagePaths(member)) return S_OK;
    if (const HRESULT hr = NormalisePagePath(reportingClass, source); FAILED(hr)) return hr;
    if (const HRESULT hr = NormalisePagePath(reportingClass, destination); FAILED(hr)) return hr;
    if (!Asks(member, Question::BeforeActing)) return S_OK;
    const Bstr shownSource = WidenAnsi(source.c_str());
    const Bstr shownDestination = WidenAnsi(destination.c_str());
    return Confirm(prompt, {.subject = {},
                            .path = shownSource.view(),
                            .destination = shownDestination.view(),
                            .replaced = PathExists(destination)});
}

} // namespace lz
