// Which sites may use the objects: the origin rule, the user's remembered choices
// (kept per user in the registry, one value per site), the lock that keeps one
// prompt per site across the user's connections, the key-pair limit, and the
// dialog asked on a site's first use.
#pragma once

#include "platform/base/file_descriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lz::bridge {

// The origin in its one canonical form ("https://host[:port]", lower case), or
// nothing for an origin never allowed: anything but HTTPS, except plain HTTP to
// localhost and 127.0.0.1. A sandboxed document's opaque origin ("null") is never allowed.
std::optional<std::string> CanonicalOrigin(const std::string& origin);

// No new prompt for a site this long after the user refused it.
inline constexpr std::int64_t kRefusalPauseSeconds = 60;
// Key pairs a site may have made through the bridge in any rolling minute.
inline constexpr std::size_t kKeyPairsPerMinute = 3;
// Refusals of any sites in a rolling minute after which no site is asked about: a
// page that moves to another port or subdomain after each refusal is a new origin.
inline constexpr std::size_t kRefusalsPerMinute = 3;

// What the registry holds for a site: one value, read on every request.
struct SiteState {
    enum class Choice { None, Allowed, Blocked };
    Choice choice = Choice::None;
    bool legacy = false; // allowed, and its pages may also use the synchronous objects of old pages
    std::optional<std::int64_t> refusedAt; // seconds since 1970, the last refusal of a site neither allowed nor blocked
};
SiteState ReadSiteState(const std::string& origin);
bool IsSiteAllowed(const std::string& origin);

struct RememberedSite {
    std::string origin;
    SiteState::Choice choice; // Allowed or Blocked
    bool legacy = false;
};
// The allowed and blocked sites, sorted by origin (a pause after a refusal is no choice).
std::vector<RememberedSite> RememberedSites();

// False when the registry refused the write (its error number in `error`). Only the
// user's own command allows legacy pages; the site dialog never does.
bool AllowSite(const std::string& origin, long& error, bool legacy = false);
bool BlockSite(const std::string& origin, long& error);
bool RecordRefusal(const std::string& origin, std::int64_t now, long& error);
// Clears whatever is kept for the site, and the pause of all prompts after several
// refusals; error 2 (ERROR_FILE_NOT_FOUND) when nothing was kept for the site.
bool RevokeSite(const std::string& origin, long& error);

// An exclusive flock on a per-site file in the user's own 0700 folder
// ($XDG_RUNTIME_DIR/lumenazem-bridge, else the user's data root), named by a hash of
// the origin; held until the object goes. Waits for another holder.
class SiteLock {
public:
    // Nothing when the folder or the file cannot be made or locked.
    static std::optional<SiteLock> Take(const std::string& origin, const char* purpose);

private:
    explicit SiteLock(FileDescriptor file) : file_(std::move(file)) {}
    FileDescriptor file_;
};
std::string SiteLockFolder();

// Counts one key-pair creation for the site at `now` when fewer than
// kKeyPairsPerMinute were counted in the minute before; false (nothing counted)
// otherwise. The times are kept in the registry, under the site's key-pair lock.
bool TakeKeyPairSlot(const std::string& origin, std::int64_t now);

// Whether kRefusalsPerMinute refusals (of any sites) fall in the minute before `now`.
bool SitePromptsPaused(std::int64_t now);
// Counts a refusal (Block included) at `now` towards that pause.
void CountRefusal(std::int64_t now);

enum class SiteAnswer { AllowAlways, AllowOnce, Block, Refuse };

// The site dialog's resources (carried by the program that shows it) and its controls.
inline constexpr int kSiteDialogChinese = 301;
inline constexpr int kSiteDialogEnglish = 302;
inline constexpr int kSiteDialogBody = 100;
inline constexpr int kSiteAllowAlways = 10;
inline constexpr int kSiteAllowOnce = 11;
inline constexpr int kSiteBlock = 12;

// The dialog's body for the site, in the language the locale asks for.
std::u16string SiteDialogText(const std::string& origin, bool english);
// Asks the user with the site dialog (Block is the default); a dialog closed with
// Escape or its close box, or one that cannot be shown, refuses this time.
SiteAnswer AskForSite(const std::string& origin);

} // namespace lz::bridge
