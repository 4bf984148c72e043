// Files named by a script that may work for a web page: such a path is shown to
// the user, absolute, before anything opens, checks or creates the file.
#pragma once

#include "platform/base/types.h"
#include "src/consent/prompt_catalogue.h"

#include <string>

namespace lz {

// Whether the file names a script passes may be a page's: ConsentRequired, or the
// process works for a web site (ui::RequestingSite).
bool PagePathsGuarded();

// The narrow path (ANSI code page) as a guarded member shows and uses it: made
// absolute against the working folder and lexically normal (no "." or ".."); an
// empty name stays empty. When the process works for a site, a name that is not
// absolute (an empty one too) is refused before anything is asked or touched:
// 0x800002A1 (ERROR_BAD_PATHNAME) with a record for the reporting class.
[[nodiscard]] HRESULT NormalisePagePath(REFCLSID reportingClass, std::string& path);

// Whether anything (a file, a folder, a dangling link) has that name. Only the
// prompt says it; the member's result never depends on it before the user's Yes.
bool PathExists(const std::string& path);

// A member that reads one file and writes another (EncryptFileEx, DecryptFileEx):
// when the page-path rules apply to it, both names normalised (or refused), then,
// when it asks, one prompt that names both and says whether the destination would
// be replaced. S_OK: go on; a failure: the call's result. Unguarded, the names stay
// as passed.
[[nodiscard]] HRESULT ConfirmPagePaths(GuardedMember member, GuardedPrompt prompt, REFCLSID reportingClass,
                                       std::string& source, std::string& destination);

} // namespace lz
