// Issuers from the addresses certificates name for them (authority information
// access, caIssuers): a chain that lacks one asks there, as revocation lists are asked
// for, and takes what comes back as intermediates only.
#pragma once

#include "platform/crypt/internal/openssl_aliases.h"

#include <chrono>
#include <ctime>
#include <span>
#include <vector>

namespace lz::crypt {

// A certificate says where its issuer is kept at most this many times, and an answer
// holds at most this many certificates; more would only multiply the work.
constexpr std::size_t kMaxIssuerUrls = 4;
constexpr std::size_t kMaxIssuersPerAnswer = 8;

// The certificates of an answer: one certificate in DER or PEM, or a PKCS#7 bundle
// (DER or PEM); empty for anything else.
std::vector<X509Ptr> ParseIssuerAnswer(std::span<const std::uint8_t> bytes);

struct IssuerRequest {
    X509* subject;
    std::time_t at;
    bool cacheOnly;                                 // the user's cache, no network
    std::chrono::steady_clock::time_point deadline; // shared by the chain's fetches
};

// The subject's issuers from its http:// caIssuers addresses, each a certificate
// that names and identifies itself as the subject's issuer and is valid at the time
// asked: the user's cache first, else fetched (and then cached).
std::vector<X509Ptr> RetrieveIssuers(const IssuerRequest& request);

} // namespace lz::crypt
