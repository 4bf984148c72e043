// The user's cache of fetched revocation lists: a folder of files named by the
// SHA-256 of their address, each written to a temporary file and renamed into place.
#include "platform/crypt/chain/internal/crl_retrieval.h"

#include "platform/registry/folders.h"
#include "platform/registry/registry.h"

#include <cstdio>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz::crypt {

namespace {

std::string CacheFile(const std::string& url)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!EVP_Digest(url.data(), url.size(), digest, &size, EVP_sha256(), nullptr)) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < size; ++i) {
        name.push_back(hex[digest[i] >> 4]);
        name.push_back(hex[digest[i] & 0x0F]);
    }
    return CrlCacheFolder() + "/" + name + ".crl";
}

} // namespace

std::string CrlCacheFolder()
{
    return lz::UserDataRoot() + "/crlcache";
}

std::optional<std::vector<std::uint8_t>> ReadCachedCrl(const std::string& url)
{
    const std::string path = CacheFile(url);
    if (path.empty()) return std::nullopt;
    return ReadCachedFile(path);
}

void WriteCachedCrl(const std::string& url, std::span<const std::uint8_t> der)
{
    const std::string path = CacheFile(url);
    if (path.empty() || !registry::MakeFolders(CrlCacheFolder(), 0700)) return;
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return;
    bool written = fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; written && done < der.size();) {
        const ssize_t put = write(fd, der.data() + done, der.size() - done);
        if (put < 0 && errno == EINTR) continue;
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    // A failed write leaves the old list in place; a cache is only ever a saving.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

} // namespace lz::crypt
