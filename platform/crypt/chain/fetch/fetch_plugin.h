// HTTP fetching lives in a plug-in beside the platform library, so that only a
// process that really fetches a revocation list or an issuer loads libcurl and the
// libraries it brings. The plug-in links nothing of ours: its one entry point takes
// plain C types.
#pragma once

#include <cstddef>

namespace lz::crypt {

// The plug-in's file name, looked for in the platform library's folder.
inline constexpr const char* kFetchPluginFile = "lzfetch-curl.so";
inline constexpr const char* kFetchPluginEntry = "LzFetchHttp";

// Takes the next piece of the body; false stops the transfer.
using FetchSink = bool (*)(void* user, const unsigned char* data, std::size_t size);
// Fetches an http:// address (plain HTTP also after redirects, at most three), within
// timeoutMs, refusing a body over maxSize bytes. True when the whole body came.
using FetchHttpEntry = bool (*)(const char* url, long timeoutMs, std::size_t maxSize, FetchSink sink, void* user);

} // namespace lz::crypt
