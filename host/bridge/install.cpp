#include "host/bridge/install.h"

#include "platform/base/file_descriptor.h"
#include "platform/base/folders.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace lz::bridge {

std::vector<ManifestPlace> ManifestPlaces(bool chromium, bool firefox, const std::string& home,
                                          const std::string& userDataDir)
{
    std::vector<ManifestPlace> places;
    if (!userDataDir.empty()) {
        if (chromium) places.push_back({Browser::Chromium, userDataDir + "/NativeMessagingHosts"});
        if (firefox) places.push_back({Browser::Firefox, userDataDir + "/native-messaging-hosts"});
        return places;
    }
    if (chromium) {
        places.push_back({Browser::Chromium, home + "/.config/chromium/NativeMessagingHosts"});
        places.push_back({Browser::Chromium, home + "/.config/google-chrome/NativeMessagingHosts"});
    }
    if (firefox) places.push_back({Browser::Firefox, home + "/.mozilla/native-messaging-hosts"});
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
    if (browser == Browser::Chromium)
        manifest["allowed_origins"] = {std::string("chrome-extension://") + kChromiumExtensionId + "/"};
    else
        manifest["allowed_extensions"] = {kFirefoxExtensionId};
    return manifest.dump(2) + "\n";
}

bool WriteManifest(const std::string& folder, const std::string& name, const std::string& text)
{
    if (!MakeFolders(folder, 0755)) return false;
    std::string temporary = folder + "/." + name + ".XXXXXX";
    FileDescriptor file(mkstemp(temporary.data()));
    if (!file) return false;
    bool written = fchmod(file.get(), 0644) == 0;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t put = write(file.get(), text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    written = written && fsync(file.get()) == 0;
    // The close is checked too: it can be where a full disk shows.
    written = close(file.release()) == 0 && written;
    if (written && std::rename(temporary.c_str(), (folder + "/" + name).c_str()) == 0) return true;
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
}

} // namespace lz::bridge
