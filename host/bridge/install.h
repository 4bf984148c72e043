// Where the browsers look for native messaging hosts, and the manifests that let our
// extension (and only it) start the bridge.
#pragma once

#include <string>
#include <vector>

namespace lz::bridge {

inline constexpr const char* kHostName = "com.lumenazem.bridge";
// Fixed by the public key in the extension's manifest.
inline constexpr const char* kChromiumExtensionId = "ngdjjfoeghdhjedkmdcpnblnjopofmac";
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

// The machine's folders, for every user's browsers (writing them needs root).
std::vector<ManifestPlace> SystemManifestPlaces(bool chromium, bool firefox);

// The manifest's JSON for the host program at `hostPath`.
std::string ManifestText(Browser browser, const std::string& hostPath);

// Writes `text` as the file `name` in `folder`, mode 0644 in folders made 0755
// whatever the umask (another user must not be able to point a browser at his own
// program); through a temporary file renamed over the old one, which a failure
// leaves as it was. False with the reason in `error`.
bool WriteManifest(const std::string& folder, const std::string& name, const std::string& text, std::string& error);

} // namespace lz::bridge
