// The user's cache of fetched revocation lists: a folder of files named by the
// SHA-256 of their address, each written to a temporary file and renamed into place.
#include "platform/crypt/chain/internal/crl_retrieval.h"

#include "platform/base/file_descriptor.h"
#include "platform/base/folders.h"
#include "platform/registry/registry.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz::crypt {

namespace {

std::string CacheFile(const std::string& url, const char* suffix = ".crl")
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
    return CrlCacheFolder() + "/" + name + suffix;
}

} // namespace

std::string CrlCacheFolder()
{
    return lz::UserDataRoot() + "/crlcache";
}

namespace {

struct ParsedFile {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    std::shared_ptr<X509_CRL> crl;
};

bool SameFile(const ParsedFile& parsed, const struct stat& info)
{
    return parsed.device == info.st_dev && parsed.inode == info.st_ino && parsed.size == info.st_size &&
           parsed.modified.tv_sec == info.st_mtim.tv_sec && parsed.modified.tv_nsec == info.st_mtim.tv_nsec;
}

X509CrlPtr Shared(X509_CRL* crl)
{
    X509_CRL_up_ref(crl);
    return X509CrlPtr(crl);
}

} // namespace

X509CrlPtr ReadCachedCrl(const std::string& url)
{
    const std::string path = CacheFile(url);
    if (path.empty()) return nullptr;
    static std::mutex mutex;
    static std::map<std::string, ParsedFile> parsed; // by cache file
    constexpr std::size_t kMaxParsed = 64;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    {
        std::lock_guard lock(mutex);
        if (const auto found = parsed.find(path); found != parsed.end() && SameFile(found->second, info))
            return Shared(found->second.crl.get());
    }
    const auto bytes = ReadCachedFile(path);
    if (!bytes) return nullptr;
    X509CrlPtr crl = ParseRetrievedCrl(*bytes);
    if (!crl) return nullptr;
    // What was read is kept under the state seen before reading: a file replaced in
    // between shows as another state next time.
    std::lock_guard lock(mutex);
    if (parsed.size() >= kMaxParsed && !parsed.contains(path)) parsed.clear(); // a process seeing many points
    ParsedFile& entry = parsed[path];
    entry = {info.st_dev, info.st_ino, info.st_size, info.st_mtim,
             std::shared_ptr<X509_CRL>(Shared(crl.get()).release(), X509_CRL_free)};
    return crl;
}

namespace {

void WriteCacheFile(const std::string& path, std::span<const std::uint8_t> der)
{
    if (path.empty() || !lz::MakeFolders(CrlCacheFolder(), 0700)) return;
    std::string temporary = path + ".XXXXXX";
    lz::FileDescriptor file(mkstemp(temporary.data()));
    if (!file) return;
    bool written = fchmod(file.get(), 0600) == 0;
    for (std::size_t done = 0; written && done < der.size();) {
        const ssize_t put = write(file.get(), der.data() + done, der.size() - done);
        if (put < 0 && errno == EINTR) continue;
        written = put > 0;
        if (written) done += static_cast<std::size_t>(put);
    }
    written = written && fsync(file.get()) == 0;
    // The close is checked too: it can be where a full disk shows.
    written = close(file.release()) == 0 && written;
    // A failed write leaves the old list in place; a cache is only ever a saving.
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) unlink(temporary.c_str());
}

// Issuers are kept beside the lists, under another suffix, as the answer came.
constexpr const char* kIssuersSuffix = ".crt";

} // namespace

void WriteCachedCrl(const std::string& url, std::span<const std::uint8_t> der) { WriteCacheFile(CacheFile(url), der); }

std::optional<std::vector<std::uint8_t>> ReadCachedIssuers(const std::string& url)
{
    const std::string path = CacheFile(url, kIssuersSuffix);
    if (path.empty()) return std::nullopt;
    return ReadCachedFile(path);
}

void WriteCachedIssuers(const std::string& url, std::span<const std::uint8_t> bytes)
{
    WriteCacheFile(CacheFile(url, kIssuersSuffix), bytes);
}

} // namespace lz::crypt
