/*
 * Decides which folders receive a native messaging manifest, builds its JSON and writes it to
 * disk. The two place functions only compute paths, pairing each with a browser kind; that kind
 * then selects the form of the manifest text, and the writer puts the text in one folder at a
 * time. No state is kept between the calls.
 */
#include "host/bridge/install.h"

#include "platform/base/file_contents.h"
#include "platform/base/folders.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

namespace lz::bridge {

std::vector<ManifestPlace> ManifestPlaces(bool chromium, bool firefox, const std::string& home,
                                          const std::string& userDataDir)
{
    std::vector<ManifestPlace> places;
    // A given profile folder replaces the home folders entirely, so home is not used.
    if (!userDataDir.empty()) {
        if (chromium) places.push_back({Browser::Chromium, userDataDir + "/NativeMessagingHosts"});
        if (firefox) places.push_back({Browser::Firefox, userDataDir + "/native-messaging-hosts"});
        return places;
    }
    // One flag yields two folders because Chromium and Chrome each look in their own. With both
    // flags set the result has three places.
    if (chromium) {
        places.push_back({Browser::Chromium, home + "/.config/chromium/NativeMessagingHosts"});
        places.push_back({Browser::Chromium, home + "/.config/google-chrome/NativeMessagingHosts"});
    }
    if (firefox) places.push_back({Browser::Firefox, home + "/.mozilla/native-messaging-hosts"});
    return places;
}

std::vector<ManifestPlace> SystemManifestPlaces(bool chromium, bool firefox)
{
    std::vector<ManifestPlace> places;
    if (chromium) {
        places.push_back({Browser::Chromium, "/etc/chromium/native-messaging-hosts"});
        places.push_back({Browser::Chromium, "/etc/opt/chrome/native-messaging-hosts"});
    }
    if (firefox) places.push_back({Browser::Firefox, "/usr/lib/mozilla/native-messaging-hosts"});
    return places;
}

std::string ManifestText(Browser browser, const std::string& hostPath)
{
    nlohmann::json manifest = {
        {"name", kHostName},
        {"description", "LumenaZem certificate agent"},
        {"path", hostPath},
        {"type", "stdio"},
    };
    // Chromium names permitted callers by full origin with a closing slash, Firefox by bare
    // extension ID.
    if (browser == Browser::Chromium)
        manifest["allowed_origins"] = {std::string("chrome-extension://") + kChromiumExtensionId + "/"};
    else
        manifest["allowed_extensions"] = {kFirefoxExtensionId};
    return manifest.dump(2) + "\n";
}

bool WriteManifest(const std::string& folder, const std::string& name, const std::string& text, std::string& error)
{
    // A folder that cannot be made ends the call before any file is written.
    if (!MakeFolders(folder, 0755)) {
        error = "cannot make " + folder + ": " + std::strerror(errno);
        return false;
    }
    return WriteFileContents(folder + "/" + name, text, FileReaders::OwnerWrites, error);
}

} // namespace lz::bridge
