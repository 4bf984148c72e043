// Which sites may use the objects: the origin rule, the user's remembered choices
// (kept per user in the registry) and the question asked on a site's first use.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lz::bridge {

// The origin in its one canonical form ("https://host[:port]", lower case), or
// nothing for an origin never allowed: anything but HTTPS, except plain HTTP to
// localhost and 127.0.0.1.
std::optional<std::string> CanonicalOrigin(const std::string& origin);

// The user's remembered choices.
std::vector<std::string> AllowedSites();
bool IsSiteAllowed(const std::string& origin);
// False when the registry refused the write (its error number in `error`).
bool AllowSite(const std::string& origin, long& error);
bool RevokeSite(const std::string& origin, long& error);

enum class SiteAnswer { AllowAlways, AllowOnce, Refuse };
// Asks the user through the platform's message box; anything but a clear allow
// (a closed box, no way to ask) refuses.
SiteAnswer AskForSite(const std::string& origin);

} // namespace lz::bridge
