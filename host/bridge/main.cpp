// lzbridge: the browsers' native messaging host. Started by the browser for our
// extension, it serves one connection on standard input and output; from a shell
// it lists and changes the sites a user allowed, and installs itself for the browsers.
#include "host/bridge/framing.h"
#include "host/bridge/install.h"
#include "host/bridge/legacy_endpoint.h"
#include "host/bridge/session.h"
#include "host/bridge/site_consent.h"
#include "host/ui_choice.h"

#include "platform/base/error_names.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kFailed = 1;
// A command line that cannot be understood ends with this code; a command that was understood but
// did not succeed ends with kFailed.
constexpr int kUsage = 2;

const char* const kUsageText =
    "usage: lzbridge --version\n"
    "       lzbridge sites [--allow ORIGIN [--legacy] | --block ORIGIN | --revoke ORIGIN]\n"
    "       lzbridge install [--chromium | --firefox | --all] [--user-data-dir DIR | --system]\n"
    "       lzbridge uninstall [--chromium | --firefox | --all] [--user-data-dir DIR | --system]\n"
    "install writes the host manifests for this user, for one Chromium profile (DIR), or\n"
    "with --system for every user of the machine (as root).\n"
    "The browser starts lzbridge itself (with the extension's origin as its argument) and\n"
    "talks to it over standard input and output.\n";

// Hands the code back so that callers can print and return in one statement: --help prints to
// standard output with 0, a mistake to standard error with kUsage.
int Usage(std::ostream& out, int code)
{
    out << kUsageText;
    return code;
}

// A wrong command line: the reason on one line, and where the usage is.
int UsageError(const std::string& reason)
{
    std::cerr << "lzbridge: " << reason << " (see lzbridge --help)\n";
    return kUsage;
}

// A legacy page's request from its endpoint's thread, answered on the connection's.
struct LegacyCall {
    std::string body;
    std::promise<std::optional<std::string>> answer;
};
using Incoming = std::variant<std::string, std::shared_ptr<LegacyCall>>;

// The messages as they come, read on a thread of their own so that the end of the
// input is seen while a request is still being answered.
class Inbox {
public:
    // False once the connection has ended.
    bool Put(Incoming message)
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return false;
        messages_.push_back(std::move(message));
        ready_.notify_one();
        return true;
    }
    // Drops what waits (a legacy call's waiter then fails) and takes nothing more.
    void Close()
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        messages_.clear();
    }
    // The page, tab or browser is gone. A prompt or a call still running for it
    // ends with the process: its answer would go nowhere, and nothing it would
    // record (an "allow always" for a dead page) may be kept. The stores are crash-safe.
    void End(int status)
    {
        const std::lock_guard lock(mutex_);
        if (busy_ || !messages_.empty()) {
            std::fflush(stderr);
            _exit(status);
        }
        ended_ = status;
        ready_.notify_one();
    }
    // The next message, or the status to end with.
    std::variant<Incoming, int> Take()
    {
        std::unique_lock lock(mutex_);
        busy_ = false;
        ready_.wait(lock, [this] { return !messages_.empty() || ended_; });
        if (messages_.empty()) return *ended_;
        Incoming message = std::move(messages_.front());
        messages_.pop_front();
        busy_ = true;
        return message;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Incoming> messages_;
    std::optional<int> ended_;
    bool busy_ = false;
    bool closed_ = false;
};

int Serve()
{
    // Nothing a page names may resolve in the folder the browser started us in
    // (the installed bin/, often): relative paths have nowhere useful to go.
    if (chdir("/") != 0) return kFailed;
    // Standard output carries the messages: keep it for them alone, and send anything
    // else that a library prints there to standard error.
    const int channel = dup(STDOUT_FILENO);
    if (channel < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return kFailed;
    // Without a display nothing can ask the user, and every question is a refusal.
    const char* inherited = std::getenv("LZ_UI");
    if (!(inherited && *inherited)) {
        const std::string choice = lz::host::DefaultUiChoice() == "gtk" ? "gtk" : "none";
        setenv("LZ_UI", choice.c_str(), 1);
    }
    static Inbox inbox; // outlives the reader, which the process never joins
    std::thread([] {
        std::string message;
        for (;;) {
            const lz::bridge::ReadResult read = lz::bridge::ReadMessage(STDIN_FILENO, message);
            if (read == lz::bridge::ReadResult::Message) {
                inbox.Put(std::move(message));
                continue;
            }
            if (read != lz::bridge::ReadResult::End)
                std::cerr << "lzbridge: "
                          << (read == lz::bridge::ReadResult::TooLarge ? "a message is too large" : "a message was cut off")
                          << "; closing the connection\n";
            inbox.End(read == lz::bridge::ReadResult::End ? 0 : kFailed);
            return;
        }
    }).detach();
    lz::bridge::Session session;
    // A legacy page's endpoint, once the page asks for it; it closes before the session.
    std::unique_ptr<lz::bridge::LegacyEndpoint> endpoint;
    session.SetLegacyOpener([&endpoint](const lz::bridge::LegacyEndpointSettings& settings) -> std::optional<std::string> {
        const auto run = [](const std::string& body) {
            auto call = std::make_shared<LegacyCall>();
            call->body = body;
            auto answer = call->answer.get_future();
            if (!inbox.Put(call)) throw std::runtime_error("the connection has ended");
            return answer.get();
        };
        std::string failure;
        endpoint = lz::bridge::LegacyEndpoint::Open(settings, run, failure);
        if (!endpoint) return failure;
        return std::nullopt;
    });
    for (;;) {
        auto next = inbox.Take();
        if (const int* status = std::get_if<int>(&next)) {
            inbox.Close();
            return *status;
        }
        auto* message = std::get_if<Incoming>(&next);
        if (auto* call = message ? std::get_if<std::shared_ptr<LegacyCall>>(message) : nullptr) {
            try {
                (*call)->answer.set_value(session.HandleLegacy((*call)->body));
            } catch (const std::exception&) {
                (*call)->answer.set_exception(std::current_exception());
            }
            continue;
        }
        const auto* text = message ? std::get_if<std::string>(message) : nullptr;
        if (!text || !lz::bridge::WriteMessage(channel, session.Handle(*text))) {
            inbox.Close();
            return kFailed;
        }
    }
}

int Sites(const std::vector<std::string>& operands)
{
    using Choice = lz::bridge::SiteState::Choice;
    if (operands.empty()) {
        for (const auto& site : lz::bridge::RememberedSites())
            std::cout << (site.choice == Choice::Allowed ? "allowed " : "blocked ") << site.origin
                      << (site.legacy ? " legacy" : "") << '\n';
        return 0;
    }
    const std::string& action = operands[0];
    if (action != "--allow" && action != "--block" && action != "--revoke")
        return UsageError("sites takes --allow, --block or --revoke ORIGIN, not " + action);
    // Legacy pages only by the user's own word, never from the site dialog.
    const bool legacy = operands.size() == 3 && action == "--allow" && operands[2] == "--legacy";
    if (operands.size() != 2 && !legacy)
        return UsageError("sites " + action + " takes one ORIGIN" + (action == "--allow" ? " and perhaps --legacy" : ""));
    const auto origin = lz::bridge::CanonicalOrigin(operands[1]);
    if (!origin) {
        std::cerr << "lzbridge: " << operands[1] << " is not a site the bridge serves (HTTPS, or HTTP on localhost)\n";
        return kFailed;
    }
    long error = 0;
    const bool done = action == "--allow"   ? lz::bridge::AllowSite(*origin, error, legacy)
                      : action == "--block" ? lz::bridge::BlockSite(*origin, error)
                                            : lz::bridge::RevokeSite(*origin, error);
    if (done) {
        std::cout << (action == "--allow" ? "allowed " : action == "--block" ? "blocked " : "revoked ") << *origin
                  << (legacy ? " legacy" : "") << '\n';
        return 0;
    }
    if (error == 2) {
        std::cerr << "lzbridge: " << *origin << " was neither allowed nor blocked\n";
        return kFailed;
    }
    std::cerr << "lzbridge: the choice cannot be kept: " << lz::ErrorNameAndNumber(static_cast<DWORD>(error)) << '\n';
    return kFailed;
}

std::string OwnPath()
{
    char path[PATH_MAX];
    // readlink does not end the text with a zero, so the string is built from the returned length.
    // A result of 0 or -1 gives an empty path.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<std::size_t>(length));
}

int Install(bool install, const std::vector<std::string>& operands)
{
    bool chromium = false, firefox = false, system = false;
    std::string userDataDir;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (operands[i] == "--chromium")
            chromium = true;
        else if (operands[i] == "--firefox")
            firefox = true;
        else if (operands[i] == "--all")
            chromium = firefox = true;
        else if (operands[i] == "--system")
            system = true;
        else if (operands[i] == "--user-data-dir" && i + 1 < operands.size())
            userDataDir = operands[++i];
        else if (operands[i] == "--user-data-dir")
            return UsageError("--user-data-dir needs a folder");
        else
            return UsageError("unknown option " + operands[i]);
    }
    if (!chromium && !firefox) chromium = firefox = true;
    if (system && !userDataDir.empty()) return UsageError("--system and --user-data-dir exclude each other");
    const char* home = std::getenv("HOME");
    if (!system && userDataDir.empty() && !(home && *home)) {
        std::cerr << "lzbridge: HOME is not set\n";
        return kFailed;
    }
    const std::string hostPath = OwnPath();
    int status = 0;
    const auto places = system ? lz::bridge::SystemManifestPlaces(chromium, firefox)
                               : lz::bridge::ManifestPlaces(chromium, firefox, home ? home : "", userDataDir);
    for (const auto& place : places) {
        const std::filesystem::path file = std::filesystem::path(place.folder) / (std::string(lz::bridge::kHostName) + ".json");
        std::error_code error;
        if (!install) {
            if (std::filesystem::remove(file, error)) std::cout << "removed " << file.string() << '\n';
            continue;
        }
        std::string failure;
        if (!lz::bridge::WriteManifest(place.folder, file.filename().string(),
                                       lz::bridge::ManifestText(place.browser, hostPath), failure)) {
            std::cerr << "lzbridge: " << failure << '\n';
            status = kFailed;
            continue;
        }
        std::cout << "wrote " << file.string() << '\n';
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return UsageError("no command given");
    const std::string_view command = argv[1];
    const std::vector<std::string> operands(argv + 2, argv + argc);
    // Chromium passes the caller's origin, Firefox the manifest's path and the extension's id.
    if (command.rfind("chrome-extension://", 0) == 0 || command.rfind('/', 0) == 0 || command == "serve") return Serve();
    if (command == "--help" || command == "-h") return Usage(std::cout, 0);
    if (command == "--version") {
        std::cout << "lzbridge " << LZ_VERSION << '\n';
        return 0;
    }
    if (command == "sites") return Sites(operands);
    if (command == "install") return Install(true, operands);
    if (command == "uninstall") return Install(false, operands);
    return UsageError("unknown " + std::string(command.rfind("--", 0) == 0 ? "option " : "command ") +
                      std::string(command));
}
