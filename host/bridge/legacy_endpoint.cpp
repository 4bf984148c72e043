#include "host/bridge/legacy_endpoint.h"

#include "host/bridge/framing.h"
#include "host/bridge/loopback_peer.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lz::bridge {

namespace {

constexpr std::size_t kSecretDigits = 64; // 256 bits
// A page's requests come one at a time, and its releases beside them.
constexpr std::size_t kThreads = 4;

bool HexDigits(const std::string& text, std::size_t length)
{
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool SameText(const std::string& given, const std::string& expected)
{
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// The one value of a header the request must carry exactly once.
bool OnlyHeader(const httplib::Request& request, const char* name, const std::string& expected)
{
    return request.get_header_value_count(name) == 1 && request.get_header_value(name) == expected;
}

} // namespace

bool ValidLegacySettings(std::uint16_t port, const std::string& secret, const std::string& proof)
{
    return port >= 1024 && HexDigits(secret, kSecretDigits) && HexDigits(proof, kSecretDigits) &&
           !SameText(secret, proof);
}

struct LegacyEndpoint::State {
    LegacyEndpointSettings settings;
    Runner run;
    std::string path; // "/" + the secret
    std::string host; // "127.0.0.1:PORT", as a browser sends it
    httplib::Server server;
    std::thread listener;

    bool Admitted(const httplib::Request& request) const
    {
        if (request.method != "POST" && request.method != "OPTIONS") return false;
        if (!SameText(request.path, path)) return false;
        if (!OnlyHeader(request, "Host", host) || !OnlyHeader(request, "Origin", settings.origin)) return false;
        // Another user of this computer may know the port and, somehow, the secret:
        // their socket is still theirs.
        const auto peer = Ipv4Address(request.remote_addr);
        if (!peer || request.remote_port <= 0 || request.remote_port > 65535) return false;
        const auto owner = PeerOwner({*peer, static_cast<std::uint16_t>(request.remote_port), 0x7F000001u, settings.port});
        return owner && *owner == getuid();
    }

    void Answer(const httplib::Request& request, httplib::Response& response) const
    {
        std::optional<std::string> answer;
        try {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            const bool hello = body.is_object() && body.size() == 1 && body.value("op", "") == "hello";
            answer = run(request.body);
            // The page asks first whether it reached us: only we know the proof.
            if (answer && hello) answer = nlohmann::json{{"result", settings.proof}}.dump();
        } catch (const std::exception&) {
            response.status = 503; // the connection is ending
            return;
        }
        if (!answer) {
            Refuse(response);
            return;
        }
        CrossOrigin(response);
        response.set_content(*answer, "application/json");
    }

    void CrossOrigin(httplib::Response& response) const
    {
        response.set_header("Access-Control-Allow-Origin", settings.origin);
        response.set_header("Vary", "Origin");
        response.set_header("Cache-Control", "no-store");
    }

    static void Refuse(httplib::Response& response)
    {
        response.status = 403;
        response.set_header("Connection", "close");
    }
};

LegacyEndpoint::LegacyEndpoint(std::unique_ptr<State> state) : state_(std::move(state)) {}

LegacyEndpoint::~LegacyEndpoint()
{
    state_->server.stop();
    if (state_->listener.joinable()) state_->listener.join();
}

std::unique_ptr<LegacyEndpoint> LegacyEndpoint::Open(const LegacyEndpointSettings& settings, Runner run,
                                                      std::string& failure)
{
    if (!ValidLegacySettings(settings.port, settings.secret, settings.proof)) {
        failure = "the port or the secrets are not of the endpoint's form";
        return nullptr;
    }
    auto state = std::make_unique<State>();
    state->settings = settings;
    state->run = std::move(run);
    state->path = "/" + settings.secret;
    state->host = "127.0.0.1:" + std::to_string(settings.port);
    httplib::Server& server = state->server;
    // SO_REUSEADDR alone: the library's default also sets SO_REUSEPORT, which would let
    // another program of this user listen on the same port beside us. No Nagle delay:
    // an answer's head and body go out as two writes, and a page waits for each answer.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        (void)setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        (void)setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server.set_payload_max_length(kMaxIncomingMessage);
    server.set_keep_alive_max_count(1u << 20); // a page's requests reuse one connection
    server.set_read_timeout(10);
    const State* handler = state.get();
    server.set_pre_routing_handler([handler](const httplib::Request& request, httplib::Response& response) {
        if (handler->Admitted(request)) return httplib::Server::HandlerResponse::Unhandled;
        State::Refuse(response);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.Post(state->path, [handler](const httplib::Request& request, httplib::Response& response) {
        handler->Answer(request, response);
    });
    // A browser may ask first whether a public page may reach this computer.
    server.Options(state->path, [handler](const httplib::Request&, httplib::Response& response) {
        handler->CrossOrigin(response);
        response.set_header("Access-Control-Allow-Methods", "POST");
        response.set_header("Access-Control-Allow-Headers", "Content-Type");
        response.set_header("Access-Control-Allow-Private-Network", "true");
        response.set_header("Access-Control-Max-Age", "600");
        response.status = 204;
    });
    if (!server.bind_to_port("127.0.0.1", settings.port)) {
        failure = "port " + std::to_string(settings.port) + " of 127.0.0.1 is taken";
        return nullptr;
    }
    state->listener = std::thread([listening = state.get()] { (void)listening->server.listen_after_bind(); });
    return std::unique_ptr<LegacyEndpoint>(new LegacyEndpoint(std::move(state)));
}

} // namespace lz::bridge
