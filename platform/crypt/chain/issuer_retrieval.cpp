// Issuers named by caIssuers addresses, over http only, under the limits, time-out
// and cache of revocation lists; the verifier still checks every signature.
#include "platform/crypt/chain/internal/issuer_retrieval.h"

#include "platform/crypt/chain/chain.h"
#include "platform/crypt/chain/internal/crl_retrieval.h"

#include <string>

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace lz::crypt {

namespace {

std::vector<std::string> IssuerUrls(X509* subject)
{
    std::vector<std::string> urls;
    auto* access = static_cast<AUTHORITY_INFO_ACCESS*>(
        X509_get_ext_d2i(subject, NID_info_access, nullptr, nullptr));
    if (!access) return urls;
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access) && urls.size() < kMaxIssuerUrls; ++i) {
        const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access, i);
        if (OBJ_obj2nid(description->method) != NID_ad_ca_issuers || description->location->type != GEN_URI)
            continue;
        const ASN1_IA5STRING* uri = description->location->d.uniformResourceIdentifier;
        std::string url(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                        static_cast<std::size_t>(ASN1_STRING_length(uri)));
        // Plain http only: a certificate does not get to name a file of this machine.
        if (url.size() > 7 && url.compare(0, 7, "http://") == 0) urls.push_back(std::move(url));
    }
    AUTHORITY_INFO_ACCESS_free(access);
    ERR_clear_error();
    return urls;
}

bool ValidAt(X509* x, std::time_t at)
{
    std::time_t t = at;
    return X509_cmp_time(X509_get0_notBefore(x), &t) < 0 && X509_cmp_time(X509_get0_notAfter(x), &t) > 0;
}

// The answer's certificates that issued the subject and are valid at the time.
std::vector<X509Ptr> IssuersIn(std::span<const std::uint8_t> bytes, const IssuerRequest& request)
{
    std::vector<X509Ptr> issuers;
    for (X509Ptr& candidate : ParseIssuerAnswer(bytes))
        if (X509_check_issued(candidate.get(), request.subject) == X509_V_OK && ValidAt(candidate.get(), request.at))
            issuers.push_back(std::move(candidate));
    ERR_clear_error();
    return issuers;
}

} // namespace

std::vector<X509Ptr> RetrieveIssuers(const IssuerRequest& request)
{
    for (const std::string& url : IssuerUrls(request.subject)) {
        if (const auto cached = ReadCachedIssuers(url)) {
            std::vector<X509Ptr> issuers = IssuersIn(*cached, request);
            if (!issuers.empty()) return issuers;
        }
        if (request.cacheOnly) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline -
                                                                               std::chrono::steady_clock::now());
        const auto fetched = FetchUrl(url, left);
        if (!fetched) continue;
        std::vector<X509Ptr> issuers = IssuersIn(*fetched, request);
        if (issuers.empty()) continue;
        WriteCachedIssuers(url, *fetched);
        return issuers;
    }
    return {};
}

} // namespace lz::crypt
