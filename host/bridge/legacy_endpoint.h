// The loopback endpoint of one legacy page: old page scripts call the objects
// synchronously, and a browser's page can block only on a synchronous HTTP request.
// It listens on 127.0.0.1 at the port the page's extension asked for, while the page's
// connection lasts, and answers only requests that carry the page's secret in their
// path, come from the page's own origin (Origin and Host headers as the browser writes
// them) and from a socket of this user. Anything else gets 403 and nothing else.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lz::bridge {

// Port and secrets of a page's endpoint: the port the page will call; the secret its
// requests carry (64 hex digits); the proof the endpoint answers with, so that the page
// knows it reached this endpoint and not whoever else might hold the port.
struct LegacyEndpointSettings {
    std::string origin;
    std::uint16_t port = 0;
    std::string secret;
    std::string proof;
};

// Whether a port, secret and proof may be used at all.
bool ValidLegacySettings(std::uint16_t port, const std::string& secret, const std::string& proof);

class LegacyEndpoint {
public:
    // Runs one request's body on the connection's thread: its answer, or nothing for a
    // request the connection refuses (403).
    using Runner = std::function<std::optional<std::string>(const std::string& body)>;

    // Nothing, with the reason in `failure`, when the port cannot be bound (someone
    // else holds it: the page must not talk to them, and is never told another port).
    static std::unique_ptr<LegacyEndpoint> Open(const LegacyEndpointSettings& settings, Runner run,
                                                std::string& failure);
    ~LegacyEndpoint();
    LegacyEndpoint(const LegacyEndpoint&) = delete;
    LegacyEndpoint& operator=(const LegacyEndpoint&) = delete;

    struct State;

private:
    explicit LegacyEndpoint(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace lz::bridge
