// Where the browsers look for native messaging hosts, and the manifests that let our
// extension (and only it) start the bridge.
#pragma once

#include <string>
#include <vector>

namespace lz::bridge {

inline constexpr const char* kHostName = "com.lumenazem.bridge";
// Fixed by the public key in the extension's manifest.
inline constexpr const char* kChromiumExtensionId = "fhogecfegdbpbpofjpcggamodlhbbinh";
inline constexpr const char* kFirefoxExtensionId = "bridge@lumenazem.org";

enum class Browser { Chromium, Firefox };

struct ManifestPlace {
    Browser browser;
    std::string folder;
};

// The folders for the chosen browsers: per user below HOME, or the one given
// profile (a Chromium user data folder).
std::vector<ManifestPlace> ManifestPlaces(bool chromium, bool firefox, const std::string& home,
                                          const std::string& userDataDir);

// The manifest's JSON for the host program at `hostPath`.
std::string ManifestText(Browser browser, const std::string& hostPath);

} // namespace lz::bridge
