// Revocation lists beyond the stores: for each distribution point of the end
// certificate, the user's cached list if still current, else the one fetched.
#include "platform/crypt/chain/internal/revocation.h"

#include "platform/crypt/chain/internal/crl_retrieval.h"

#include <chrono>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace lz::crypt {

namespace {

// A certificate names a few points at most; more would only multiply the waits.
constexpr std::size_t kMaxDistributionPoints = 4;

std::vector<std::string> DistributionPointUrls(X509* subject)
{
    std::vector<std::string> urls;
    auto* points =
        static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(subject, NID_crl_distribution_points, nullptr, nullptr));
    if (!points) return urls;
    for (int i = 0; i < sk_DIST_POINT_num(points) && urls.size() < kMaxDistributionPoints; ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        // A list issued by someone other than the certificate's issuer is not looked for.
        if (!point->distpoint || point->distpoint->type != 0 || point->CRLissuer) continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; j < sk_GENERAL_NAME_num(names) && urls.size() < kMaxDistributionPoints; ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI) continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            urls.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                              static_cast<std::size_t>(ASN1_STRING_length(uri)));
        }
    }
    sk_DIST_POINT_pop_free(points, DIST_POINT_free);
    ERR_clear_error();
    return urls;
}

bool IssuedBy(const X509_CRL* crl, X509* issuer)
{
    return X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
           X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) < 0;
}

} // namespace

bool CrlCurrentAt(const X509_CRL* crl, std::time_t at)
{
    std::time_t t = at;
    if (X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &t) > 0) return false;
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return !next || X509_cmp_time(next, &t) >= 0;
}

X509CrlPtr RetrieveCrl(const RevocationRequest& request)
{
    if (!request.issuer) return nullptr;
    // One time-out for all the points together, so several slow ones cannot add up.
    const auto deadline = std::chrono::steady_clock::now() + UrlRetrievalTimeout();
    for (const std::string& url : DistributionPointUrls(request.subject)) {
        // The cached copy passed the signature check when it was stored; the
        // verifier checks it again.
        if (X509CrlPtr crl = ReadCachedCrl(url))
            if (IssuedBy(crl.get(), request.issuer) && CrlCurrentAt(crl.get(), request.at)) return crl;
        if (request.cacheOnly) continue;
        const auto fetched = FetchUrl(
            url, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!fetched) continue;
        X509CrlPtr crl = ParseRetrievedCrl(*fetched);
        if (!crl || !IssuedBy(crl.get(), request.issuer) || !CrlCurrentAt(crl.get(), request.at)) continue;
        EVP_PKEY* key = X509_get0_pubkey(request.issuer);
        const bool signedByIssuer = key && X509_CRL_verify(crl.get(), key) == 1;
        ERR_clear_error();
        if (!signedByIssuer) continue;
        if (url.size() > 7 && (url[0] == 'h' || url[0] == 'H')) {
            unsigned char* der = nullptr;
            const int length = i2d_X509_CRL(crl.get(), &der);
            if (length > 0) {
                const OpenSslBytes owned(der);
                WriteCachedCrl(url, std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
            }
        }
        return crl;
    }
    return nullptr;
}

} // namespace lz::crypt
