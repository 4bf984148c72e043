// Distribution points over HTTP (libcurl) and local files, with a time-out and a
// size cap, and the parse of what came back.
#include "platform/crypt/chain/internal/crl_retrieval.h"

#include "platform/base/file_descriptor.h"
#include "platform/crypt/chain/chain.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lz {

namespace {
// One value for the whole process, 15 seconds until changed; atomic, so it can be set while other
// threads fetch.
std::atomic<long> retrievalTimeoutMilliseconds{15000};
} // namespace

void SetUrlRetrievalTimeout(std::chrono::milliseconds timeout)
{
    // At least 1, because libcurl takes a time-out of 0 as no limit: 0 and -5 both become 1.
    retrievalTimeoutMilliseconds.store(static_cast<long>(std::max<std::int64_t>(1, timeout.count())));
}

} // namespace lz

namespace lz::crypt {

namespace {

struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;

struct Download {
    std::vector<std::uint8_t> bytes;
};

// Returning less than was offered makes libcurl abort the transfer, so FetchHttp reports failure
// and the partial list is dropped.
std::size_t Receive(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& download = *static_cast<Download*>(user);
    const std::size_t length = size * count;
    // A list larger than the cap is refused whatever the server said its size was.
    if (download.bytes.size() + length > kMaxRetrievedCrlSize) return 0;
    download.bytes.insert(download.bytes.end(), data, data + length);
    return length;
}

std::optional<std::vector<std::uint8_t>> FetchHttp(const std::string& url, std::chrono::milliseconds budget)
{
    static std::once_flag initialised;
    // libcurl's global set-up has to come before the first handle, and call_once keeps threads
    // building chains at the same time from running it twice.
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlPtr curl(curl_easy_init());
    if (!curl) return std::nullopt;
    const long timeout = static_cast<long>(std::max<std::int64_t>(1, budget.count()));
    Download download;
    CURL* c = curl.get();
    // Plain HTTP only, also after a redirect: a distribution point cannot send the
    // request to another scheme.
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    // This limit covers the whole transfer, connecting and redirects included.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    // Keeps libcurl from using signals for its time-outs, which would disturb a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above becomes a failure, so an error page is not handed on as a list.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Stops early when the server announces more than the 8388608 bytes allowed; Receive enforces
    // the same cap on what really arrives.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxRetrievedCrlSize));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "LumenaZem");
    if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
    return std::move(download.bytes);
}

// A regular file only: a device or a pipe named by a certificate must not block us.
std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path, int extraFlags)
{
    // O_NONBLOCK matters at the open itself: a pipe without a writer would hang there, before
    // fstat could refuse it. Testing the open descriptor means the file checked is the file read.
    const lz::FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | extraFlags));
    struct stat info {};
    if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxRetrievedCrlSize)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        // A file that shrank after fstat ends early and is refused rather than returned short;
        // bytes added since then are not read.
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> FetchFile(const std::string& url)
{
    // file:///path or file://localhost/path; another host is not this machine.
    std::string rest = url.substr(7);
    // Drops nine characters and keeps the slash: "localhost/a.crl" becomes "/a.crl", while
    // "server/a.crl" stays as it is and is refused next.
    if (rest.starts_with("localhost/")) rest = rest.substr(9);
    if (!rest.starts_with("/")) return std::nullopt;
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, rest.c_str(), static_cast<int>(rest.size()), &length);
    if (!decoded) return std::nullopt;
    const std::string path(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    // A decoded %00 would end the path early at open, naming a different file from the one in the
    // address.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return ReadRegularFile(path, 0);
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, std::string_view prefix)
{
    if (text.size() < prefix.size()) return false;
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
    // A caller whose time is used up gets nothing, before any scheme is tried.
    if (budget.count() <= 0) return std::nullopt;
    if (StartsWithNoCase(url, "http://")) return FetchHttp(url, budget);
    if (StartsWithNoCase(url, "file://")) return FetchFile(url);
    return std::nullopt;
}

X509CrlPtr ParseRetrievedCrl(std::span<const std::uint8_t> bytes)
{
    // The cap also keeps the length within the long and int that the two parsers take.
    if (bytes.empty() || bytes.size() > kMaxRetrievedCrlSize) return nullptr;
    const unsigned char* p = bytes.data();
    X509CrlPtr crl(d2i_X509_CRL(nullptr, &p, static_cast<long>(bytes.size())));
    if (!crl) {
        // Not DER, so PEM is tried, from bytes.data() again because p belongs to the first
        // attempt.
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        if (bio) crl.reset(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
    }
    // Needed on success too: a list read as PEM leaves the errors of the failed DER attempt
    // behind.
    ERR_clear_error();
    return crl;
}

// The cache's file-level part lives here too, beside the other file reads.
std::optional<std::vector<std::uint8_t>> ReadCachedFile(const std::string& path)
{
    // With O_NOFOLLOW the open fails if the cache file's name is a symbolic link; files named by a
    // distribution point are read without that flag.
    return ReadRegularFile(path, O_NOFOLLOW);
}

} // namespace lz::crypt
