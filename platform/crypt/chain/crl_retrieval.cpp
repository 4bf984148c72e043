// Distribution points over HTTP (the fetch plug-in) and local files, with a time-out and a
// size cap, and the parse of what came back.
#include "platform/crypt/chain/internal/crl_retrieval.h"

#include "platform/base/file_descriptor.h"
#include "platform/base/lasterror.h"
#include "platform/crypt/chain/chain.h"
#include "platform/crypt/chain/fetch/fetch_plugin.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz {

namespace {
// Turns a distribution point's address into bytes, and those bytes into a revocation list.
// FetchUrl chooses the path by scheme: http goes to the plug-in, which hands the body piece by
// piece to Collect, and file goes to ReadRegularFile, which ReadCachedFile shares. Both paths keep
// to kMaxRetrievedCrlSize and report a failed fetch as nullopt. Parsing is a separate step that
// the caller takes with ParseRetrievedCrl. The time-out is one value for the whole process, atomic
// so that it can be set while other threads fetch.
std::atomic<long> retrievalTimeoutMilliseconds{15000};
} // namespace

void SetUrlRetrievalTimeout(std::chrono::milliseconds timeout)
{
    // Zero and negative values are stored as 1, because FetchUrl refuses a budget of 0 and libcurl
    // reads a time-out of 0 as no limit.
    retrievalTimeoutMilliseconds.store(static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
}

} // namespace lz

namespace lz::crypt {

namespace {

struct FetchPlugin {
    FetchHttpEntry entry = nullptr;
    std::string problem; // why there is none
};

std::string PlatformLibraryFolder()
{
    // The address of a function in this library leads dladdr to the file it was loaded from, so
    // the plug-in is found beside it whatever the working directory is.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&FetchUrl), &info) || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Loaded at the first fetch and kept for the life of the process.
const FetchPlugin& ThePlugin()
{
    // The first caller runs the load while concurrent callers wait for it. A failure is kept too,
    // so a plug-in installed later is seen only by a new process.
    static const FetchPlugin plugin = [] {
        FetchPlugin loaded;
        const std::string path = PlatformLibraryFolder() + "/" + kFetchPluginFile;
        // RTLD_NOW makes an unresolved function fail here, where it can be reported, and not in
        // the middle of a fetch. The library is not closed, since entry points into it.
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            loaded.problem = why ? why : path + ": cannot be loaded";
            return loaded;
        }
        loaded.entry = reinterpret_cast<FetchHttpEntry>(dlsym(library, kFetchPluginEntry));
        if (!loaded.entry) loaded.problem = path + " has no " + kFetchPluginEntry;
        return loaded;
    }();
    return plugin;
}

bool Collect(void* user, const unsigned char* data, std::size_t size)
{
    auto& bytes = *static_cast<std::vector<std::uint8_t>*>(user);
    // Checked before the insert, so the vector does not grow past the cap; a body of exactly the
    // cap is accepted. Returning false makes the plug-in stop the transfer.
    if (bytes.size() + size > kMaxRetrievedCrlSize) return false;
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

std::optional<std::vector<std::uint8_t>> FetchHttp(const std::string& url, std::chrono::milliseconds budget)
{
    const FetchPlugin& plugin = ThePlugin();
    if (!plugin.entry) {
        // Said once per process: every later fetch fails the same way.
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "lzplatform: %s cannot be fetched without the fetch plug-in: %s\n", url.c_str(),
                         plugin.problem.c_str());
        });
        // Set on each call, unlike the message above, which is printed once.
        SetLastError(ERROR_MOD_NOT_FOUND);
        return std::nullopt;
    }
    const long timeout = static_cast<long>(std::max<std::int64_t>(1, budget.count()));
    std::vector<std::uint8_t> bytes;
    // Pieces collected before a failure are dropped with the vector, so a partial body is not
    // returned. An empty body that arrives successfully is returned as an empty vector.
    if (!plugin.entry(url.c_str(), timeout, kMaxRetrievedCrlSize, Collect, &bytes)) return std::nullopt;
    return bytes;
}

// The %XX escapes of a file address decoded; a % that starts none stays as it is.
std::string Unescaped(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: "%41" gives 4 and 1, hence 65, the letter A, while
        // a trailing "%4" is copied as it stands.
        const int high = text[i] == '%' && i + 2 < text.size() ? digit(text[i + 1]) : -1;
        const int low = high >= 0 ? digit(text[i + 2]) : -1;
        if (low < 0) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits, so decoded output is not decoded again: "%2541" becomes "%41".
        i += 2;
    }
    return out;
}

// A regular file only: a device or a pipe named by a certificate must not block us.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, int extraFlags)
{
    // Without O_NONBLOCK, opening a pipe that has no writer would hang before its type could be
    // checked. The checks use the open descriptor, so they apply to the very file that is read.
    const lz::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags));
    struct stat info {};
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxRetrievedCrlSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // A read may return less than asked, so this loops up to the size seen by fstat. A file that
    // shrinks meanwhile gives 0 too early and fails; bytes appended meanwhile are not read.
    while (done < bytes.size()) {
        const ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> FetchFile(const std::string& url)
{
    // file:///path or file://localhost/path; another host is not this machine.
    std::string rest = url.substr(7);
    // Drops nine of the ten characters matched and keeps the slash: "localhost/a.crl" becomes
    // "/a.crl".
    if (rest.starts_with("localhost/")) rest = rest.substr(9);
    if (!rest.starts_with("/")) return std::nullopt;
    // Decoded only after the host check, so an escaped slash cannot pass for the leading one.
    const std::string path = Unescaped(rest);
    // "%00" decodes to a zero byte, where c_str() would end the path and open would see a shorter
    // name.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return ReadRegularFile(path, 0);
}

bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
    // Only the text is lowered, so the prefix must be given in lower case. The cast is needed
    // because tolower is undefined for negative char values.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

} // namespace

std::chrono::milliseconds UrlRetrievalTimeout()
{
    return std::chrono::milliseconds(retrievalTimeoutMilliseconds.load());
}

std::optional<std::vector<std::uint8_t>> FetchUrl(const std::string& url, std::chrono::milliseconds budget)
{
    // Callers pass what is left of a shared deadline, which can be zero or negative. Without this
    // test FetchHttp would raise it to 1 ms and still try.
    if (budget.count() <= 0) return std::nullopt;
    if (StartsWithNoCase(url, "http://")) return FetchHttp(url, budget);
    if (StartsWithNoCase(url, "file://")) return FetchFile(url);
    return std::nullopt;
}

X509CrlPtr ParseRetrievedCrl(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty() || bytes.size() > kMaxRetrievedCrlSize) return nullptr;
    // d2i_X509_CRL moves the pointer it is given, so it gets a copy and the PEM attempt starts
    // from bytes.data() again.
    const unsigned char* p = bytes.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
    if (!crl) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    }
    // A failed DER attempt leaves errors in the thread's queue even when PEM then succeeds; a
    // later OpenSSL caller could take them for its own.
    ERR_clear_error();
    return crl;
}

// The cache's file-level part lives here too, beside the other file reads.
std::optional<std::vector<std::uint8_t>> ReadCachedFile(const std::string& path)
{
    // With O_NOFOLLOW the open fails when the last part of the path is a symbolic link; FetchFile
    // passes no such flag and follows links.
    return ReadRegularFile(path, O_NOFOLLOW);
}

} // namespace lz::crypt
