#include "tests/platform/crypt/chain/loopback_http_server.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lz::test {

namespace {

bool SendAll(int connection, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(connection, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool SendText(int connection, const std::string& text)
{
    return SendAll(connection, text.data(), text.size());
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Mode mode, std::vector<std::uint8_t> body) : mode_(mode), body_(std::move(body))
{
    listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.get(), 8) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback server");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    Stop();
}

std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Stop()
{
    if (stopping_.exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    listener_.reset();
}

void LoopbackHttpServer::Run()
{
    while (!stopping_.load()) {
        pollfd wait{listener_.get(), POLLIN, 0};
        if (poll(&wait, 1, 50) <= 0) continue;
        const lz::FileDescriptor connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection) continue;
        Answer(connection.get());
    }
}

void LoopbackHttpServer::SetBody(std::vector<std::uint8_t> body)
{
    std::lock_guard lock(bodyMutex_);
    body_ = std::move(body);
}

void LoopbackHttpServer::Answer(int connection)
{
    // The request's head; its contents do not matter here.
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd wait{connection, POLLIN, 0};
        if (poll(&wait, 1, 2000) <= 0) return;
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    requests_.fetch_add(1);
    std::vector<std::uint8_t> body;
    {
        std::lock_guard lock(bodyMutex_);
        body = body_;
    }
    switch (mode_) {
    case Mode::Serve:
        if (SendText(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n"))
            SendAll(connection, body.data(), body.size());
        return;
    case Mode::Redirect:
        SendText(connection, "HTTP/1.1 302 Found\r\nLocation: " + std::string(body.begin(), body.end()) +
                                 "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    case Mode::Slow:
        if (!SendText(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n")) return;
        while (!stopping_.load() && SendText(connection, "x"))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return;
    case Mode::Huge: {
        if (!SendText(connection, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        const std::vector<char> block(64 * 1024, '\x30');
        for (int i = 0; i < 1024 && !stopping_.load(); ++i) // 64 MiB at most
            if (!SendAll(connection, block.data(), block.size())) return;
        return;
    }
    }
}

} // namespace lz::test
