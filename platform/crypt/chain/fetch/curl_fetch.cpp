// The fetch plug-in: one HTTP GET through libcurl.
#include "platform/crypt/chain/fetch/fetch_plugin.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

// Performs one HTTP GET and streams the body to a sink supplied by the caller. LzFetchHttp points
// libcurl at Receive, which counts each piece against the cap and passes it on through the
// Transfer. curl_easy_perform blocks until the transfer ends, so the Transfer can live on the
// stack. Pieces delivered before a failure stay with the caller, who must discard them when the
// result is false.
struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlCleanup>;

struct Transfer {
    lz::crypt::FetchSink sink;
    void* user;
    std::size_t maxSize;
    std::size_t received = 0;
};

std::size_t Receive(char* data, std::size_t size, std::size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    // A body larger than the cap is refused whatever the server said its size was.
    if (transfer.received + length > transfer.maxSize) return 0;
    transfer.received += length;
    // Any count other than length makes libcurl abort, and LzFetchHttp then returns false.
    return transfer.sink(transfer.user, reinterpret_cast<const unsigned char*>(data), length) ? length : 0;
}

} // namespace

// C linkage keeps the name as dlsym looks it up. The parameters must match FetchHttpEntry, as the
// loader's cast checks nothing.
extern "C" __attribute__((visibility("default"))) bool LzFetchHttp(const char* url, long timeoutMs,
                                                                   std::size_t maxSize, lz::crypt::FetchSink sink,
                                                                   void* user)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlPtr curl(curl_easy_init());
    if (!curl || !url || !sink) return false;
    Transfer transfer{sink, user, maxSize};
    CURL* c = curl.get();
    // Plain HTTP only, also after a redirect: a distribution point cannot send the
    // request to another scheme.
    curl_easy_setopt(c, CURLOPT_URL, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 3L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // An HTTP status of 400 or above fails here; otherwise the error page would arrive as the
    // body.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // Stops early when the server declares too large a size; Receive covers undeclared ones.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "LumenaZem");
    return curl_easy_perform(c) == CURLE_OK;
}
