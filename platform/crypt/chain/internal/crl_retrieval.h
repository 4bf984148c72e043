// Getting revocation lists from distribution points and the user's cache of them.
#pragma once

#include "platform/crypt/internal/openssl_aliases.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lz::crypt {

// The retrieval time-out (SetUrlRetrievalTimeout): what one chain's fetches may take
// together.
std::chrono::milliseconds UrlRetrievalTimeout();

// The bytes at an http:// or file:// address, at most kMaxRetrievedCrlSize of them,
// within the time given; none for any other scheme or any failure.
std::optional<std::vector<std::uint8_t>> FetchUrl(const std::string& url, std::chrono::milliseconds budget);

// A list in DER, or in a PEM "X509 CRL" block; null when the bytes hold neither.
X509CrlPtr ParseRetrievedCrl(std::span<const std::uint8_t> bytes);

// The user's cache: one file per address, replaced whole by rename, so processes
// sharing it see the old list or the new one, never a part.
std::string CrlCacheFolder();
// The cached list of the address, parsed; null when none. The parse of a file is
// kept while the file stays the same one (a rewrite renames a new file into place).
X509CrlPtr ReadCachedCrl(const std::string& url);
// A regular file (not followed through a link) of at most kMaxRetrievedCrlSize bytes.
std::optional<std::vector<std::uint8_t>> ReadCachedFile(const std::string& path);
void WriteCachedCrl(const std::string& url, std::span<const std::uint8_t> der);
// The answer last fetched from a caIssuers address, kept in the same folder; none
// when there is none.
std::optional<std::vector<std::uint8_t>> ReadCachedIssuers(const std::string& url);
void WriteCachedIssuers(const std::string& url, std::span<const std::uint8_t> bytes);

} // namespace lz::crypt
