// A small HTTP server on the loopback for the revocation tests: it answers every
// request the way it was told, one connection at a time, until stopped.
#pragma once

#include "platform/base/file_descriptor.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lz::test {

class LoopbackHttpServer {
public:
    enum class Mode {
        Serve,    // 200 with the body
        Slow,     // 200, then one byte every tenth of a second
        Huge,     // 200, then more bytes than any list may have, without a length
        Redirect, // 302 to the body, taken as the new location
    };
    LoopbackHttpServer(Mode mode, std::vector<std::uint8_t> body);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // "http://127.0.0.1:PORT" + path
    std::string Url(const std::string& path) const;
    int Requests() const { return requests_.load(); }
    // What the next requests get (a newer list at the same address).
    void SetBody(std::vector<std::uint8_t> body);
    // Stops answering and closes the port.
    void Stop();

private:
    void Run();
    void Answer(int connection);

    Mode mode_;
    std::mutex bodyMutex_;
    std::vector<std::uint8_t> body_;
    lz::FileDescriptor listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace lz::test
